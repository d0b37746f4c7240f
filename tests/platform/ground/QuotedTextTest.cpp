/*
 * Compares QuotedText with expected literals: quotes and backslashes get a backslash, control
 * bytes become \x and two hex digits.
 */
#include <gtest/gtest.h>

#include "QuotedText.h"

namespace {

TEST(QuotedTextTest, KeepsTheTextOnOneLineAndItsQuotesClosed) {
    using namespace std::string_literals;
    const struct {
        // A std::string, so the s suffix can keep text beyond a zero byte. The UTF-8 literals are
        // split because f would extend the hex escape.
        std::string text;
        const char* quoted;
    } cases[] = {
        {"Virtual Identity Token", R"("Virtual Identity Token")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\tokens)", R"("C:\\tokens")"},
        {"two\nlines\r", R"("two\x0Alines\x0D")"},
        {"nul\0tab\t\x7F"s, R"("nul\x00tab\x09\x7F")"},
        {"\x1B[31mred", R"("\x1B[31mred")"},  // a terminal's escape sequence shows, not acts
        {"Pr\xC3\xBC"
         "fung",
         "\"Pr\xC3\xBC"
         "fung\""},  // UTF-8 stays readable
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedText(c.text), c.quoted) << c.quoted;
}

}  // namespace
