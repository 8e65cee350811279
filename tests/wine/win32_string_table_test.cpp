// The program's compiled string table against the portable one. Both expand
// the one list in res/string_table_texts.h, but through two compilers whose
// string escapes differ (the resource compiler reads "" as a quote, C++ as
// two literals), so a text that one of them takes differently shows here.
#include <gtest/gtest.h>

#include <string>

#include "res/resource.h"
#include "res/string_table.h"
#include "win32/win32_api.h"

namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  return wide;
}

// The resource's text, or empty when the table has no such entry.
std::wstring ResourceText(unsigned id) {
  // With a zero length LoadStringW gives a pointer into the resource itself.
  const wchar_t* text = nullptr;
  const int length =
      ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  return std::wstring(text, static_cast<std::size_t>(length));
}

TEST(CompiledStringTable, HoldsThePortableTextOfEveryIdentifierAndNothingElse) {
  int entries = 0;
  for (unsigned id = 0; id <= 0xFFFF; ++id) {
    const std::wstring compiled = ResourceText(id);
    const std::wstring portable = Wide(k4950::LoadString(id));
    if (compiled != portable) ADD_FAILURE() << "string " << id << " differs";
    if (!portable.empty()) ++entries;
  }
  EXPECT_GT(entries, 0);
  EXPECT_EQ(ResourceText(IDS_PORT_OPEN_FAILED), L"Unable to open Comm Port");
  EXPECT_EQ(ResourceText(IDS_TIMEOUT).find(L"\\n"), std::wstring::npos) << "a line break, not \\n";
}

}  // namespace
