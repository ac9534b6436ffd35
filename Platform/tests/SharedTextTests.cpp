#include "Platform/Text/SharedText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform::sharedtext_tests {
namespace {

// Each pair is compared both ways, as shared texts and as the optionals
// they stand for: the two must agree on equality and order.
TEST(SharedTextTests, ComparesAndOrdersAsTheOptionalItStandsFor) {
    const std::vector<std::optional<std::string>> values{std::nullopt, "", "a", "ab", "b", "/home/dev"};
    for (const auto& left : values) {
        for (const auto& right : values) {
            const SharedText a(left);
            const SharedText b(right);
            EXPECT_EQ(a == b, left == right) << left.value_or("<none>") << " " << right.value_or("<none>");
            EXPECT_EQ(a == right, left == right);
            EXPECT_EQ(a < b, left < right) << left.value_or("<none>") << " " << right.value_or("<none>");
            EXPECT_EQ(a.optional(), left);
        }
    }
    EXPECT_TRUE(SharedText() == std::nullopt);
    EXPECT_FALSE(SharedText("") == std::nullopt);
    EXPECT_TRUE(SharedText("x") == "x");
    EXPECT_FALSE(SharedText() == "");
}

TEST(SharedTextTests, ReadsAsAnOptionalDoes) {
    SharedText absent;
    EXPECT_FALSE(absent.has_value());
    EXPECT_EQ(absent.value_or("fallback"), "fallback");
    EXPECT_THROW((void)absent.value(), std::bad_optional_access);

    SharedText present = std::optional<std::string>("src/main.cpp");
    ASSERT_TRUE(present);
    EXPECT_EQ(*present, "src/main.cpp");
    EXPECT_EQ(present->size(), 12u);
    EXPECT_EQ(present.value_or("fallback"), "src/main.cpp");
    present.reset();
    EXPECT_FALSE(present);
}

TEST(SharedTextTests, AStringIsEmptyUntilGivenCharactersAndOrdersByThem) {
    SharedString path;
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(path, "");
    path = std::string("/b");
    EXPECT_EQ(path.size(), 2u);
    EXPECT_EQ(path.str(), "/b");
    EXPECT_EQ(path + "/c", "/b/c");
    std::vector<SharedString> paths{"/c", "/a", "", "/b"};
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<SharedString>{"", "/a", "/b", "/c"}));
    path.clear();
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(path, SharedString(""));
}

TEST(SharedTextTests, APoolMakesEqualTextsOneAllocationAndLeavesTheirValues) {
    std::vector<SharedText> folders{"/home/dev/project", "/home/dev/other", std::nullopt,
                                    "/home/dev/project"};
    std::vector<SharedString> paths{"/home/dev/project/a.cpp", "/home/dev/project/a.cpp", ""};
    EXPECT_FALSE(folders[0].sharesStorageWith(folders[3]));
    {
        TextPool pool;
        for (auto& folder : folders) {
            pool.share(folder);
        }
        for (auto& path : paths) {
            pool.share(path);
        }
        EXPECT_EQ(pool.distinctTexts(), 3u);
    }
    // The pool is gone; the texts it shared stay.
    EXPECT_TRUE(folders[0].sharesStorageWith(folders[3]));
    EXPECT_FALSE(folders[0].sharesStorageWith(folders[1]));
    EXPECT_TRUE(paths[0].sharesStorageWith(paths[1]));
    EXPECT_EQ(folders, (std::vector<SharedText>{"/home/dev/project", "/home/dev/other", std::nullopt,
                                                "/home/dev/project"}));
    EXPECT_EQ(*folders[3], "/home/dev/project");
}

// A text taken from the pool by its characters is the one it keeps, shared
// with texts shared into it before and after; an empty string takes none.
TEST(SharedTextTests, APoolGivesTheTextItKeepsForCharacters) {
    SharedText before = "/home/dev/project";
    SharedString after("/home/dev/project/a.cpp");
    SharedText empty;
    SharedString nothing;
    {
        TextPool pool;
        pool.share(before);
        const SharedText folder = pool.text(std::string_view("/home/dev/project"));
        const SharedString path = pool.string(std::string_view("/home/dev/project/a.cpp"));
        pool.share(after);
        empty = pool.text(std::string_view());
        nothing = pool.string(std::string_view());
        EXPECT_TRUE(folder.sharesStorageWith(before));
        EXPECT_TRUE(path.sharesStorageWith(after));
        EXPECT_EQ(pool.distinctTexts(), 3u);
    }
    EXPECT_EQ(*before, "/home/dev/project");
    EXPECT_EQ(after, "/home/dev/project/a.cpp");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
    EXPECT_TRUE(nothing.sharesStorageWith(SharedString()));
    EXPECT_TRUE(nothing.empty());
}

// Texts asked for in turn, alike in length and repeated after the pool has
// grown, each come back as the one text kept for their characters.
TEST(SharedTextTests, APoolGivesEachTextItsOwnWhateverWasAskedBefore) {
    TextPool pool;
    const auto name = [](int index) { return "/home/dev/project/src/file-" + std::to_string(1000 + index); };
    std::vector<SharedText> first;
    for (int index = 0; index < 2000; ++index) {
        first.push_back(pool.text(name(index)));
        EXPECT_EQ(*first.back(), name(index));
        // Asked again at once, and after the one before it.
        EXPECT_TRUE(pool.text(name(index)).sharesStorageWith(first.back()));
        if (index > 0) {
            EXPECT_TRUE(pool.text(name(index - 1)).sharesStorageWith(first[index - 1]));
        }
    }
    EXPECT_EQ(pool.distinctTexts(), 2000u);
    for (int index : {0, 1999, 3, 1000, 2, 1}) {
        const SharedText again = pool.text(name(index));
        EXPECT_EQ(*again, name(index));
        EXPECT_TRUE(again.sharesStorageWith(first[index])) << index;
    }
    EXPECT_FALSE(pool.text(name(5)).sharesStorageWith(first[6]));
}

// Copies of one text made and dropped on several threads at once leave it
// whole: the list a snapshot shares is read on the main thread while the
// loader's thread builds the next.
TEST(SharedTextTests, CopiesOnSeveralThreadsLeaveTheTextWhole) {
    const SharedText shared("/home/dev/project/src");
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&shared] {
            for (int copy = 0; copy < 10'000; ++copy) {
                SharedText held = shared;
                SharedText moved = std::move(held);
                EXPECT_TRUE(moved.sharesStorageWith(shared));
            }
        });
    }
    threads.clear();
    EXPECT_EQ(*shared, "/home/dev/project/src");
}

} // namespace
} // namespace quorvel::platform::sharedtext_tests
