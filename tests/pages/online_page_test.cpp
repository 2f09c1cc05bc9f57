// The online page's model against a catalogue on the loopback server: queries, the cache, the
// prefetch, the debounce, late answers, and the progress window's list during real downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pages/online/online_model.h"
#include "tests/online/online_fixture.h"
#include "tests/pages/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;
using plexo::online::DownloadState;
using plexo::online::OnlineMod;
using plexo::testing::HttpResponse;
using Clock = std::chrono::steady_clock;

// A catalogue answer with `count` entries named "<prefix> <n>" on page `page` of `total`.
std::string pageJson(const std::string& prefix, int count, int page, int total) {
    // Builds the entries as one comma-joined string, placing a comma before every entry but the
    // first, so `count` 0 gives an empty data array.
    std::string data;
    for (int i = 0; i < count; ++i) {
        if (i > 0) data += ",";
        // Each entry's id is the prefix plus its index, and its name is the prefix, a space and
        // the index. The date's day cycles through 1…9 (i % 9 + 1), so with any count the date
        // keeps a single digit after the "0".
        data += R"({"id":")" + prefix + std::to_string(i) + R"(","name":")" + prefix + " " + std::to_string(i) +
                R"(","txt":"说明","time":"2024-05-0)" + std::to_string(i % 9 + 1) + R"(","tags":["卡图","高清"]})";
    }
    // Wraps the entries with ok true and a pagination object; the sort_order "desc" is fixed
    // whatever the page.
    return R"({"ok":true,"data":[)" + data + R"(],"pagination":{"page":)" + std::to_string(page) +
           R"(,"total_pages":)" + std::to_string(total) + R"(,"sort_order":"desc"}})";
}

std::string queryTarget(int page, const std::string& name = "") {
    // The page number goes into the path as given. The name is appended raw, without
    // percent-encoding, so it must match the target the server records exactly; the tests only
    // pass names with no characters that need escaping.
    return "/mods/api.php?action=query&page=" + std::to_string(page) + (name.empty() ? "" : "&name=" + name);
}

// Checks the chip texts for four tag lists and then the chip geometry. Seven tags give five chips
// plus "+2", exactly five give no counter chip, and an empty list gives one chip holding the
// no-tags text.
TEST(OnlinePageRules, TagChips) {
    struct Case {
        std::vector<std::string> tags;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {{}, {"暂无标签"}},
        {{"a", "b", "c", "d", "e", "f", "g"}, {"a", "b", "c", "d", "e", "+2"}},
        {{"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
        {{"卡图"}, {"卡图"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const TagChip& chip : tagChips(c.tags)) texts.push_back(chip.text);
        EXPECT_EQ(texts, c.texts);
    }
    // Widths: 5 px per byte + 34, within 62 … 118.
    const std::vector<TagChip> widths = tagChips({"ab", "0123456789", std::string(40, 'x')});
    // "ab" is 2 bytes: 2*5+34 = 44, which is raised to the 62 minimum.
    EXPECT_EQ(widths[0].width, 62);
    // Ten bytes: 10*5+34 = 84, inside the range, so it is kept as computed.
    EXPECT_EQ(widths[1].width, 84);
    // Forty bytes: 40*5+34 = 234, which is capped at the 118 maximum.
    EXPECT_EQ(widths[2].width, 118);
    // The widest five chips and the "+n" chip still fit the 796 px row, side by side.
    const std::vector<TagChip> wide = tagChips(std::vector<std::string>(7, std::string(30, 'w')));
    ASSERT_EQ(wide.size(), 6u);
    // Every chip after the first sits on the first line and starts at or past the right edge of
    // the chip before it, so none overlap.
    for (std::size_t i = 1; i < wide.size(); ++i) {
        EXPECT_EQ(wide[i].y, 0);
        EXPECT_GE(wide[i].x, wide[i - 1].x + wide[i - 1].width);
    }
    EXPECT_LE(wide[5].x + wide[5].width, 796.0f);
    EXPECT_EQ(wide[5].text, "+2");
}

// The meta line joins tags with " · " and then adds four spaces and the time. With no tags it uses
// the no-tags text. A mod with no name gets a fixed fallback title.
TEST(OnlinePageRules, TextsAndCacheKeys) {
    OnlineMod mod;
    mod.time = "2024-05-01";
    EXPECT_EQ(cardMetaLine(mod), "暂无标签    2024-05-01");
    mod.tags = {"卡图", "高清", "动画"};
    EXPECT_EQ(cardMetaLine(mod), "卡图 · 高清 · 动画    2024-05-01");
    EXPECT_EQ(modTitle(mod), "未命名 MOD");

    // ScopedEnv points the catalogue origin at a fixed host for the rest of this test, so the
    // key's prefix is known.
    plexo::testing::ScopedEnv origin(std::string(plexo::online::kCatalogueOriginVariable), "https://mods.example.org");
    plexo::online::OnlineQuery query;
    query.page = 0;
    query.name = "a b";
    query.sort = "asc";
    // The key shows page 0 as page=1, escapes the space in the name as %20, and appends the sort
    // order after '#'. Two queries that differ only in sort therefore get different keys.
    EXPECT_EQ(onlineCacheKey(query), "https://mods.example.org/mods/api.php?action=query&page=1&name=a%20b#sort=asc");
}

// A cache of capacity 3. Both find and store count as a use, and storing a fourth key evicts the
// least recently used one.
TEST(OnlinePageRules, CacheKeepsTheMostRecentlyUsedPages) {
    OnlinePageCache cache(3);
    plexo::online::OnlinePage page;
    page.ok = true;
    for (const char* key : {"a", "b", "c"}) cache.store(key, page);
    ASSERT_NE(cache.find("a"), nullptr);  // "a" is now the newest
    cache.store("d", page);               // "b", the oldest, goes
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_EQ(cache.size(), 3u);
    // Storing an existing key replaces its page rather than adding a second entry.
    cache.store("c", page);  // replacing keeps the count
    EXPECT_EQ(cache.size(), 3u);
}

// Fixture with a page model wired to hooks that record errors and count window and mods events.
class OnlinePageTest : public plexo::testing::OnlineFixture {
protected:
    // These fields are declared before `model`, so they are constructed before its initializer
    // calls hooks(), whose lambdas capture `this` and write to them.
    std::vector<std::string> errors;
    int opened = 0, closed = 0, modsChanged = 0;
    OnlinePageModel model{program(), [this] { return game(); }, hooks()};

    OnlinePageHooks hooks() {
        OnlinePageHooks h;
        h.report_error = [this](const std::string& message) { errors.push_back(message); };
        h.mods_changed = [this] { ++modsChanged; };
        h.open_window = [this] { ++opened; };
        h.close_window = [this] { ++closed; };
        return h;
    }
    // Counts only catalogue queries among the server's requests; download requests are not
    // counted.
    std::size_t queries() {
        std::size_t n = 0;
        for (const auto& request : server_.requests()) n += request.target.find("action=query") != std::string::npos;
        return n;
    }
    // Drains completions until the model's loading flag drops, and returns false if that never
    // happens.
    bool settled() { return drainUntil([&] { return !model.loading; }); }
    // Waits until the prefetch job is no longer running.
    bool prefetched() {
        // Waits for the prefetch job, then drains completions once more so that the job's finished
        // result is applied to the model before the test reads it.
        const bool done = settle(kOnlinePrefetchJob);
        core::dsl::drainCompletions();
        return done;
    }
};

// Page 1 loads and triggers a prefetch of page 2. Moving to page 2 and back is answered from the
// cache, refresh always sends a new query, and a second firstDisplay sends nothing.
TEST_F(OnlinePageTest, PagesComeFromTheCacheAndRefreshAlwaysAsks) {
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, pageJson("一", 3, 1, 2)));
    server_.setRoute(queryTarget(2), HttpResponse::withBody(200, pageJson("二", 2, 2, 2)));
    EXPECT_EQ(model.body(), OnlineBody::Loading);
    model.firstDisplay();
    EXPECT_TRUE(model.loading);
    EXPECT_FALSE(model.canGoForward()) << "inactive while loading";
    ASSERT_TRUE(settled());
    ASSERT_TRUE(prefetched());
    EXPECT_EQ(model.body(), OnlineBody::Cards);
    ASSERT_EQ(model.items.size(), 3u);
    EXPECT_EQ(model.items[0].name, "一 0");
    EXPECT_EQ(model.total_pages, 2u);
    EXPECT_FALSE(model.canGoBack());
    EXPECT_TRUE(model.canGoForward());
    // Two queries: the shown page and the prefetch of the next one, since total_pages is 2.
    EXPECT_EQ(queries(), 2u) << "page 1 and the prefetch of page 2";
    EXPECT_EQ(server_.requests().at(0).header("X-Sort-Order"), "desc");

    model.nextPage();  // the prefetch answers
    EXPECT_FALSE(model.loading);
    EXPECT_EQ(model.page, 2u);
    EXPECT_EQ(model.items[0].name, "二 0");
    EXPECT_FALSE(model.canGoForward());
    model.previousPage();
    EXPECT_EQ(model.page, 1u);
    // Still two: both page turns were served by the cache without asking the server.
    EXPECT_EQ(queries(), 2u);

    model.refresh();
    EXPECT_TRUE(model.loading);
    ASSERT_TRUE(settled());
    EXPECT_EQ(queries(), 3u);
    model.firstDisplay();  // loaded: nothing more
    EXPECT_EQ(queries(), 3u);
    EXPECT_TRUE(errors.empty());
}

// The prefetch of page 2 gets ok:false, so the page-2 turn has to ask again. Its error is shown
// while the page number and the old items are kept. A body that is not JSON gives a fixed parse
// error.
TEST_F(OnlinePageTest, AFailedAnswerShowsItsErrorAndKeepsThePage) {
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, pageJson("一", 2, 1, 3)));
    server_.setRoute(queryTarget(2), HttpResponse::withBody(200, R"({"ok":false,"error":"服务维护中"})"));
    model.firstDisplay();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(prefetched());  // failed: not cached
    model.nextPage();
    ASSERT_TRUE(model.loading) << "a failed prefetch is not an answer";
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.body(), OnlineBody::Error);
    EXPECT_EQ(model.error, "服务维护中");
    EXPECT_EQ(model.page, 1u);
    EXPECT_EQ(model.items.size(), 2u) << "the previous items stay behind the error";
    EXPECT_EQ(errors, (std::vector<std::string>{"服务维护中"}));

    // Not JSON at all, and no server at all.
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, "<html>"));
    // refresh re-asks page 1, which now returns HTML, so the page stays at 1 and only the error
    // text changes.
    model.refresh();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.error, "接口返回异常：不是有效的 JSON 对象");
    EXPECT_EQ(model.page, 1u);
}

TEST_F(OnlinePageTest, AnEmptyPageSaysSo) {
    // An ok answer whose data array is empty, with no pagination, gives the Empty body and no
    // error.
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, R"({"ok":true,"data":[]})"));
    model.firstDisplay();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model.body(), OnlineBody::Empty);
    EXPECT_TRUE(model.error.empty());
}

// The first query is held at the server gate while a search supersedes it. The held answer is then
// released, and the model must keep the search result.
TEST_F(OnlinePageTest, TheAnswerOfASupersededQueryIsIgnored) {
    HttpResponse held = HttpResponse::withBody(200, pageJson("旧", 1, 1, 1));
    held.gate = "first";
    server_.setRoute(queryTarget(1), held);
    server_.setRoute(queryTarget(1, "x"), HttpResponse::withBody(200, pageJson("新", 2, 1, 1)));
    model.firstDisplay();
    server_.waitAtGate("first");
    model.typed_search = "x";
    model.searchNow();  // Enter: no debounce
    ASSERT_TRUE(settled());
    server_.releaseGate("first");
    // After the old query's job settles, draining for 50 ms more gives its late completion the
    // chance to run, so the check below would catch it overwriting the items.
    ASSERT_TRUE(settle(kOnlineQueryJob));
    plexo::testing::drainFor(std::chrono::milliseconds(50));
    ASSERT_EQ(model.items.size(), 2u);
    EXPECT_EQ(model.items[0].name, "新 0");
    EXPECT_EQ(model.active_search, "x");
}

// A new query cancels a prefetch still on its way (it would hold the only worker of a small pool).
TEST_F(OnlinePageTest, APrefetchForTheOldFilterIsNotKept) {
    // Page 1 reports two pages, so a prefetch of page 2 starts. That prefetch is held at the gate
    // while a search replaces the filter.
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, pageJson("一", 1, 1, 2)));
    HttpResponse second = HttpResponse::withBody(200, pageJson("二", 1, 2, 2));
    second.gate = "prefetch";
    server_.setRoute(queryTarget(2), second);
    server_.setRoute(queryTarget(1, "x"), HttpResponse::withBody(200, pageJson("搜", 1, 1, 1)));
    model.firstDisplay();
    ASSERT_TRUE(settled());
    server_.waitAtGate("prefetch");
    model.typed_search = "x";
    model.searchNow();
    ASSERT_TRUE(settled());
    server_.releaseGate("prefetch");
    ASSERT_TRUE(prefetched());

    // Back to no filter: page 1 comes from the cache, page 2 was not kept, so it is asked again.
    model.typed_search.clear();
    // Clearing the search goes back to the unfiltered query, whose page 1 is still cached, so
    // loading stays false with no request.
    model.searchNow();
    EXPECT_FALSE(model.loading);
    EXPECT_EQ(model.items.at(0).name, "一 0");
    ASSERT_TRUE(prefetched());
    std::size_t pageTwo = 0;
    // Page 2 has been requested twice: once by the cancelled prefetch and once by the new one.
    for (const auto& request : server_.requests()) pageTwo += request.target == queryTarget(2);
    EXPECT_EQ(pageTwo, 2u);
    model.nextPage();
    EXPECT_FALSE(model.loading);
    EXPECT_EQ(model.items.at(0).name, "二 0");
}

// Three edits 60 ms apart must produce a single query, sent at least 400 ms after the last edit
// and carrying the final text.
TEST_F(OnlinePageTest, TypingQuicklySendsOneQueryAfterTheLastKey) {
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, pageJson("一", 1, 1, 1)));
    server_.setRoute(queryTarget(1, "abc"), HttpResponse::withBody(200, pageJson("找到", 1, 1, 1)));
    model.firstDisplay();
    ASSERT_TRUE(settled());
    // Clears the first display's requests, so that the count below covers only what the typing
    // caused.
    server_.clearRequests();
    Clock::time_point lastKey;
    for (const char* typed : {"a", "ab", "abc"}) {
        model.typed_search = typed;
        model.searchEdited();
        lastKey = Clock::now();
        // 60 ms between keys stays inside the debounce window, so each edit restarts the wait
        // instead of sending a query.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    ASSERT_TRUE(drainUntil([&] { return server_.requestCount() > 0; }));
    EXPECT_GE(Clock::now() - lastKey, std::chrono::milliseconds(400));
    ASSERT_TRUE(drainUntil([&] { return model.active_search == "abc" && !model.loading; }));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, queryTarget(1, "abc"));
    EXPECT_EQ(model.items.at(0).name, "找到 0");
}

// ---- downloads and the progress window's list ----

OnlineMod entry(const std::string& id, const std::string& name) {
    // Builds a catalogue entry with only an id and a name, which is all the download path needs
    // here.
    OnlineMod mod;
    mod.id = id;
    mod.name = name;
    return mod;
}

// The zip is held after 10 bytes, so the running state can be checked. After release, the finished
// item stays until its hide_at time; at that moment tick removes it and closes the window.
TEST_F(OnlinePageTest, ADoneDownloadLeavesTheListAfterItsDelayAndTheWindowCloses) {
    HttpResponse zip = zipAnswer(plexo::testing::validModEntries());
    zip.gate = "body";
    zip.gateAfterBytes = 10;
    serveLink("id", "7", "7.zip", zip);
    model.pressDownload(entry("7", "青眼白龙"));
    // The button reads the checking text right after the press, before any answer has been
    // applied.
    EXPECT_EQ(model.buttonLabel(entry("7", "青眼白龙")), "检查中…");
    ASSERT_TRUE(drainUntil([&] { return model.downloads.progress("7")->state.load() == DownloadState::Downloading; }));
    server_.waitAtGate("body");
    ASSERT_TRUE(drainUntil([&] { return model.downloads.progress("7")->received_bytes.load() >= 10; }));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(model.progress_window_open);
    auto items = model.progressItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, "正在下载");
    EXPECT_TRUE(items[0].cancellable);
    EXPECT_NE(items[0].percent, "—");
    // While downloading, the card's button shows the same percentage as the progress item.
    EXPECT_EQ(model.buttonLabel(entry("7", "青眼白龙")), items[0].percent);

    server_.releaseGate("body");
    ASSERT_TRUE(drainUntil([&] { return !model.downloads.is_active("7"); }));
    items = model.progressItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, "已完成") << items[0].message;
    EXPECT_EQ(items[0].percent, "100%");
    EXPECT_EQ(modsChanged, 1);

    const auto hideAt = model.downloads.progress("7")->hide_at;
    // A tick 1 ms before hide_at returns hide_at as the next wake-up time and does not remove the
    // item yet.
    const auto next = model.tick(hideAt - std::chrono::milliseconds(1));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, hideAt);
    EXPECT_EQ(closed, 0);
    // At hide_at the last item leaves, so tick returns no further wake-up and the close hook
    // fires.
    EXPECT_FALSE(model.tick(hideAt).has_value());
    EXPECT_TRUE(model.progressItems().empty());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(model.progress_window_open);
    EXPECT_EQ(model.buttonLabel(entry("7", "青眼白龙")), "下载");
}

TEST_F(OnlinePageTest, AFailedInstallStaysUntilClosedAndARetryStartsOver) {
    // A package without a game folder cannot be installed.
    serveLink("id", "8", "8.zip", zipAnswer({plexo::testing::zipFile("readme.txt", "no game files")}));
    model.pressDownload(entry("8", "坏包"));
    ASSERT_TRUE(drainUntil([&] { return !model.downloads.is_active("8"); }));
    auto items = model.progressItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, "失败");
    EXPECT_TRUE(items[0].closable);
    // The failure message says that the downloaded package was kept.
    EXPECT_NE(items[0].message.find("；安装包已保留："), std::string::npos) << items[0].message;
    EXPECT_EQ(errors.size(), 1u);
    // Even a tick 60 s later leaves the failed item in place; only closeItem removes it.
    model.tick(Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(model.progressItems().size(), 1u) << "a failure stays until the user closes it";
    EXPECT_EQ(model.buttonLabel(entry("8", "坏包")), "失败");

    // Pressing again on a failed item starts the whole check and download over.
    model.pressDownload(entry("8", "坏包"));  // retry
    EXPECT_EQ(model.buttonLabel(entry("8", "坏包")), "检查中…");
    ASSERT_TRUE(drainUntil([&] { return !model.downloads.is_active("8"); }));
    model.closeItem("8");
    EXPECT_TRUE(model.progressItems().empty());
    // After the last item is closed, a tick closes the window; the close count is 1 because the
    // retry reused the same item.
    model.tick(Clock::now());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(model.buttonLabel(entry("8", "坏包")), "下载");
}

// Cancels a download held mid-body. The item reads as cancelled and cannot be cancelled again, no
// partial file is left in the downloads folder, and nothing is reported or reloaded.
TEST_F(OnlinePageTest, ACancelledDownloadReadsCancelledLeavesNoFileAndHides) {
    HttpResponse zip = zipAnswer(plexo::testing::validModEntries());
    zip.gate = "body";
    zip.gateAfterBytes = 10;
    serveLink("id", "9", "9.zip", zip);
    model.pressDownload(entry("9", "取消我"));
    ASSERT_TRUE(drainUntil([&] { return model.downloads.progress("9")->state.load() == DownloadState::Downloading; }));
    server_.waitAtGate("body");
    ASSERT_TRUE(drainUntil([&] { return model.downloads.progress("9")->received_bytes.load() >= 10; }));
    model.cancelItem("9");
    EXPECT_EQ(model.buttonLabel(entry("9", "取消我")), "已取消");
    auto items = model.progressItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, "已取消");
    EXPECT_FALSE(items[0].cancellable);
    server_.releaseGate("body");
    // Waits for the download job named after the mod id to stop before the downloads folder is
    // checked.
    ASSERT_TRUE(settle("plexo.online.download.9"));
    ASSERT_TRUE(drainUntil([&] { return plexo::testing::entriesOf(downloads()).empty(); }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(modsChanged, 0);
    // Ticking at the item's hide_at removes the cancelled item, as it does for a done one.
    model.tick(model.downloads.progress("9")->hide_at);
    EXPECT_TRUE(model.progressItems().empty());
    EXPECT_EQ(model.buttonLabel(entry("9", "取消我")), "下载");
}

}  // namespace
