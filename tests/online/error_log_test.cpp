/*
 * Checks how `RunErrorLog` accepts a message. Tab and newline become spaces, carriage returns and
 * other control bytes are dropped, and malformed UTF-8 becomes U+FFFD. The line is cut to 2048
 * bytes on a character boundary. A line equal to the one just before it is rejected, and
 * `report_error`'s return value says whether the line was kept. Only the newest 50 lines are held,
 * fewer if their joined text would pass 64 KiB. Each accepted line is echoed once to stderr with a
 * `plexo: ` prefix.
 */
#include "online/error_log.h"

#include "core/util/path_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace plexo::online {
namespace {

TEST(RunErrorLogTest, ConsecutiveDuplicatesCollapseButRepeatsLaterAreKept) {
    RunErrorLog log;
    EXPECT_TRUE(log.report_error("下载失败"));
    // Same text as the previous line: rejected, and `report_error` returns false.
    EXPECT_FALSE(log.report_error("下载失败"));
    EXPECT_TRUE(log.report_error("Mod 已开启失败"));
    // The same text after a different line is accepted again.
    EXPECT_TRUE(log.report_error("下载失败"));
    EXPECT_EQ(log.error_log_text(), "下载失败\nMod 已开启失败\n下载失败");
}

TEST(RunErrorLogTest, LinesAreCleanedOfControlCharacters) {
    struct Case {
        std::string message;
        std::string line;
    };
    const Case cases[] = {
        {"a\tb\nc\rd\x01\x7f" "e", "a b cde"},
        {"\r\n", " "},
        {"\x01\x02\x1b", ""},                          // nothing left: ignored
        {"名称\xff\xfe", "名称\xEF\xBF\xBD\xEF\xBF\xBD"},  // malformed UTF-8 becomes U+FFFD
    };
    for (const Case& c : cases) {
        RunErrorLog log;
        // `report_error` returns true exactly when some text survives cleaning.
        EXPECT_EQ(log.report_error(c.message), !c.line.empty()) << c.message;
        EXPECT_EQ(log.error_log_text(), c.line) << c.message;
    }
}

TEST(RunErrorLogTest, LongMessagesAreCutAtACharacterBoundary) {
    RunErrorLog ascii;
    ascii.report_error(std::string(3000, 'x'));
    EXPECT_EQ(ascii.error_log_text(), std::string(2048, 'x'));

    // 2048 is not a multiple of 3: the character split by the cut is dropped whole.
    std::string chinese;
    for (int i = 0; i < 1000; ++i) chinese += "测";
    RunErrorLog log;
    log.report_error(chinese);
    ASSERT_EQ(log.lines().size(), 1u);
    // "测" is 3 bytes and 2048 = 682 × 3 + 2, so 682 whole characters, 2046 bytes, remain.
    EXPECT_EQ(log.lines()[0].size(), 2046u);
    EXPECT_TRUE(core::util::isValidUtf8(log.lines()[0]));

    // Dropped control bytes do not count toward the limit.
    RunErrorLog with_controls;
    with_controls.report_error(std::string(100, '\x01') + std::string(3000, 'y'));
    EXPECT_EQ(with_controls.error_log_text(), std::string(2048, 'y'));
}

TEST(RunErrorLogTest, KeepsTheNewestFiftyLines) {
    RunErrorLog log;
    // 51 reports: the oldest, "错误 0", is pushed out.
    for (int i = 0; i < 51; ++i) log.report_error("错误 " + std::to_string(i));
    ASSERT_EQ(log.lines().size(), 50u);
    EXPECT_EQ(log.lines().front(), "错误 1");
    EXPECT_EQ(log.lines().back(), "错误 50");
}

TEST(RunErrorLogTest, JoinedTextStaysWithin64KiB) {
    RunErrorLog log;
    // Every line is 2048 bytes. The leading letter changes each time, so no line equals its
    // predecessor and none is collapsed.
    for (int i = 0; i < 50; ++i) log.report_error(std::string(2047, 'a' + i % 26) + std::to_string(i % 10));
    const std::string text = log.error_log_text();
    EXPECT_LE(text.size(), 65536u);
    // 32 lines of 2048 bytes with their separators are 65567 bytes; 31 fit.
    EXPECT_EQ(log.lines().size(), 31u);
    // The newest line is i = 49, whose last byte is '9'.
    EXPECT_EQ(log.lines().back().back(), '9');
    // 31 lines of 2048 bytes plus 30 newline separators.
    EXPECT_EQ(text.size(), 31u * 2048 + 30);
}

TEST(RunErrorLogTest, EachAcceptedLineGoesOnceToStandardError) {
    RunErrorLog log;
    ::testing::internal::CaptureStderr();
    // The trailing newline becomes a space, so the next message equals this one and is collapsed.
    // The empty message is ignored, which leaves exactly one stderr line.
    log.report_error("保存失败：无法写入文件\n");
    log.report_error("保存失败：无法写入文件 ");
    log.report_error("");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plexo: 保存失败：无法写入文件 \n");
}

}  // namespace
}  // namespace plexo::online
