// The UTF-8 check of frames and names: short texts take a shortcut of their
// own, which must judge every length and every place of a bad or a good
// multi-byte sequence as the SIMD validator of longer texts does.
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "text.h"

namespace {

TEST(TextUtf8, ShortTextsAreJudgedAsTheValidatorJudgesThem) {
  const std::string pieces[] = {
      "\xc3\xa9",          // a whole two-byte sequence
      "\xe2\x82\xac",      // three bytes
      "\xf0\x9f\x98\x80",  // four bytes
      "\xc3",              // cut short
      "\xe2\x82",
      "\x80",              // a lone continuation byte
      "\xff",              // never in UTF-8
      "\xc0\xaf",          // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\x7f",              // plain ASCII
  };
  for (std::size_t length = 0; length < 72; ++length) {
    for (const auto& piece : pieces) {
      for (std::size_t at = 0; at + piece.size() <= length; ++at) {
        std::string text(length, 'a');
        text.replace(at, piece.size(), piece);
        EXPECT_EQ(zqp_common::text::is_valid_utf8(text), simdjson::validate_utf8(text.data(), text.size()))
            << "length " << length << ", at " << at << ", piece of " << piece.size();
      }
    }
    EXPECT_TRUE(zqp_common::text::is_valid_utf8(std::string(length, 'a')));
  }
}

}  // namespace
