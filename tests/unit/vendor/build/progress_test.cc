// The progress bar's line: it fits any terminal width and keeps the end of a long
// label (the file's name) without cutting a UTF-8 character.
#include "build/progress.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sp::vendor {
namespace {

TEST(ProgressLine, FitsEveryWidthAndKeepsTheLabelsEnd) {
    const std::string long_label =
        "12/345 Comparing Bücher/Übersicht/ein sehr langer Ordnername/Datei ñ.txt";
    for (const int columns : {0, 1, 4, 5, 10, 20, 40, 80, 300}) {
        for (const std::string& label : {std::string(), std::string("short"), long_label}) {
            SCOPED_TRACE(std::to_string(columns) + " " + label);
            const std::string line = ProgressLine(label, 420, columns);
            EXPECT_LE(TextColumns(line), std::max(columns - 1, 0)) << "[" << line << "]";
            if (columns >= 5) {
                EXPECT_EQ(line.substr(line.size() - 4), " 42%");
            }
            // Never a UTF-8 character cut in two: no continuation byte after "...".
            const size_t dots = line.find("...");
            if (dots != std::string::npos) {
                EXPECT_NE(static_cast<unsigned char>(line[dots + 3]) & 0xC0, 0x80);
            }
        }
    }
    const std::string wide = ProgressLine(long_label, 1000, 300);
    EXPECT_NE(wide.find(long_label), std::string::npos) << wide;
    EXPECT_NE(wide.find("[##############################] 100%"), std::string::npos) << wide;
    const std::string narrow = ProgressLine(long_label, 0, 40);
    EXPECT_NE(narrow.find("..."), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("Datei ñ.txt"), std::string::npos) << narrow;
    EXPECT_NE(ProgressLine("a\tb", 0, 80).find("a?b"), std::string::npos);
}

}  // namespace
}  // namespace sp::vendor
