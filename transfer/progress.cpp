/*
 * Steps the animation from the shown text alone; five dots match no case and restart it.
 */
#include "transfer/progress.h"

namespace k4950 {

std::string NextProgressText(std::string_view current) {
  if (current == "Synchronising.." || current == "Synchronising..." ||
      current == "Synchronising....") {
    return std::string(current) + ".";
  }
  return std::string(kProgressSynchronising);
}

}  // namespace k4950
