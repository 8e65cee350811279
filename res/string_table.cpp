/*
 * Builds a constant array from the shared text list, which lookups scan from the front.
 */
#include "res/string_table.h"

#include "res/string_table_texts.h"

namespace k4950 {

namespace {

struct Entry {
  unsigned id;
  // Views a string literal, so returned text stays valid throughout.
  std::string_view text;
};

#define K4950_CPP_STRING_ENTRY(id, text) {id, text},
constexpr Entry kStrings[] = {K4950_STRING_TABLE(K4950_CPP_STRING_ENTRY)};
#undef K4950_CPP_STRING_ENTRY

}  // namespace

std::string_view LoadString(unsigned id) {
  for (const Entry& entry : kStrings) {
    if (entry.id == id) return entry.text;
  }
  return {};
}

}  // namespace k4950
