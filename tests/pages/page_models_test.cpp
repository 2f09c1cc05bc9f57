/*
 * Checks the pure helpers behind the home page figures and the feedback form, all through table
 * cases. They cover byte sizes as text, an enabled share as a percentage, enabled, total and
 * not-enabled space summed over installed mods, and the error text for feedback input, where an
 * empty string means no error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/size_text.h"
#include "pages/home/home_model.h"
#include "pages/settings/feedback_model.h"

namespace {

using namespace plexo::pages;

TEST(HomeFigures, SizeText) {
    // Values below 1024 print as whole bytes. From 1024 up they are divided by powers of 1024 and
    // shown with one decimal, and 5 TiB stays in GB as 5120.0.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {20ull << 30, "20.0 GB"},
        {5ull << 40, "5120.0 GB"},  // GB is the largest unit
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(core::util::sizeText(bytes), text) << bytes;
}

TEST(HomeFigures, PercentText) {
    struct Case {
        std::uint64_t enabled, total;
        const char* text;
    };
    // A share under 10% keeps one decimal: 75/1000 gives 7.5%, and 999/10000, which is 9.99%,
    // rounds to 10.0%. The rows 42/100, 1/10 and 5/5 print as whole numbers. The row 0/0 gives 0%
    // instead of dividing by zero.
    const std::vector<Case> cases{{0, 0, "0%"}, {75, 1000, "7.5%"}, {42, 100, "42%"}, {1, 10, "10%"},
                                  {999, 10000, "10.0%"}, {5, 5, "100%"}};
    for (const Case& c : cases) EXPECT_EQ(percentText(c.enabled, c.total), c.text) << c.enabled << "/" << c.total;
}

TEST(HomeFigures, EnabledAgainstAll) {
    std::vector<plexo::mods::InstalledMod> mods(3);
    mods[0].size_bytes = 100;
    mods[0].enabled = true;
    mods[1].size_bytes = 50;
    mods[2].size_bytes = 25;
    mods[2].enabled = true;
    // Mods 0 and 2 are enabled, giving 100+25 = 125. Mod 1's 50 is the not-enabled part of the 175
    // total, and an empty list totals zero.
    const SpaceFigures figures = spaceFigures(mods);
    EXPECT_EQ(figures.enabled, 125u);
    EXPECT_EQ(figures.total, 175u);
    EXPECT_EQ(figures.notEnabled, 50u);
    EXPECT_EQ(spaceFigures({}).total, 0u);
}

TEST(FeedbackInput, AddressAndTextChecks) {
    struct Case {
        const char* email;
        const char* text;
        const char* error;
    };
    // A blank address gets its own error. Otherwise the address needs exactly one '@', a non-empty
    // local part with no spaces or non-ASCII characters, and a dotted domain whose labels are not
    // empty. The last valid row shows that domains other than qq.com pass. The text is checked
    // only once the address is accepted.
    const std::vector<Case> cases{
        {"", "text", "请输入 QQ邮箱"},
        {"  \t", "text", "请输入 QQ邮箱"},
        {"user@qqcom", "text", "请输入有效的 QQ邮箱"},
        {"@qq.com", "text", "请输入有效的 QQ邮箱"},
        {"user@.com", "text", "请输入有效的 QQ邮箱"},
        {"user@qq.", "text", "请输入有效的 QQ邮箱"},
        {"a@b@qq.com", "text", "请输入有效的 QQ邮箱"},
        {"user @qq.com", "text", "请输入有效的 QQ邮箱"},
        {"用户@qq.com", "text", "请输入有效的 QQ邮箱"},
        {"first.last+tag@mail.example.com", "text", ""},
        {"12345@qq.com", "  \n ", "请输入反馈内容"},
        {"12345@qq.com", "游戏闪退", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(feedbackInputError(c.email, c.text), c.error) << c.email << " / " << c.text;
}

}  // namespace
