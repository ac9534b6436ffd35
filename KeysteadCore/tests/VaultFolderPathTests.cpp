#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(VaultFolderPathTests, NormalisesComponents) {
    const struct {
        std::string_view path;
        std::optional<std::string> expected;
    } cases[] = {
        {"  Work / My  Keys //", "Work/My  Keys"},
        {"/Work//Clients/", "Work/Clients"},
        {"\tWork\n/\u00a0Clients\u2003", "Work/Clients"},
        {"work/Work", "work/Work"},
        {" / ", std::nullopt},
        {"", std::nullopt},
        {"///", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VaultFolderPath::normalized(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(VaultFolderPath::normalized(std::optional<std::string>()), std::nullopt);
}

TEST(VaultFolderPathTests, TellsWhetherAPathIsAtOrUnderAFolder) {
    const struct {
        std::string_view path;
        std::string_view folder;
        bool expected;
    } cases[] = {
        {"Work", "Work", true},  {"Work/Clients", "Work", true}, {"Workshop", "Work", false},
        {"work", "Work", false}, {"Wor", "Work", false},         {"Work", "Work/Clients", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VaultFolderPath::isAtOrUnder(c.path, c.folder), c.expected) << c.path << " in " << c.folder;
    }
}

} // namespace
} // namespace quorvel
