#pragma once

// A small project's env files as a person keeps them: thirty keys over
// `.env`, `.env.local` and a commit-safe `.env.example`, the secret values
// among them listed so a scan of any output can tell none was printed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing::shop_project {

constexpr std::string_view envText = "# shop settings\n"
                                     "PORT=3000\n"
                                     "NODE_ENV=development\n"
                                     "DATABASE_PASSWORD=\"s3cret-db-pass\"\n"
                                     "export STRIPE_SECRET_KEY=sk_live_51Habc\n"
                                     "SESSION_SECRET='sess-xyz-123'  # rotate monthly\n"
                                     "LOG_LEVEL=info\n"
                                     "GITHUB_TOKEN=ghp_abcdefghijkl\n"
                                     "CACHE_TTL=60\n"
                                     "SMTP_PASSWORD=mail-pass-9\n"
                                     "APP_NAME=shop\n"
                                     "AWS_ACCESS_KEY=AKIAXYZ\n"
                                     "REGION=eu-west-1\n";
constexpr std::string_view localText = "DEBUG=true\n"
                                       "SENTRY_TOKEN=sentry-tok-77\n"
                                       "FEATURE_FLAGS=a,b\n"
                                       "ADMIN_PASSWORD=admin-pw-local\n"
                                       "TIMEOUT=30\n"
                                       "OPENAI_API_KEY=sk-openai-local\n"
                                       "WORKERS=4\n"
                                       "WEBHOOK_SECRET=whsec_123\n"
                                       "HOST=localhost\n";
constexpr std::string_view exampleText = "PORT=3000\nDATABASE_PASSWORD=changeme\nSTRIPE_SECRET_KEY=\n"
                                         "SESSION_SECRET=\nGITHUB_TOKEN=\nSMTP_PASSWORD=\nAWS_ACCESS_KEY=\n"
                                         "SENTRY_TOKEN=\nOPENAI_API_KEY=\n";
// The two keys the vault holds before the project is set up, in
// Workspaces/shop, with values of their own.
struct StoredKey {
    std::string kind;
    std::string name;
    std::string value;
};
inline const std::vector<StoredKey> storedKeys{{"api-key", "GITHUB_TOKEN", "vault-gh"},
                                               {"password", "ADMIN_PASSWORD", "vault-admin"}};
// A key added to `.env` after setup, with its value.
constexpr std::string_view laterKeyLine = "NEW_API_KEY=new-key-1\n";
inline const std::vector<std::string> values{
    "s3cret-db-pass", "sk_live_51Habc", "sess-xyz-123",    "ghp_abcdefghijkl", "mail-pass-9", "AKIAXYZ",
    "sentry-tok-77",  "admin-pw-local", "sk-openai-local", "whsec_123",        "new-key-1"};

// Fails the test for each value `output` shows.
inline void expectNoValue(const std::string& output) {
    for (const auto& value : values) {
        EXPECT_EQ(output.find(value), std::string::npos) << "printed " << value << ":\n" << output;
    }
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The three env files in `root`, which exists.
inline void writeFiles(const std::filesystem::path& root) {
    writeText(root / ".env", envText);
    writeText(root / ".env.local", localText);
    writeText(root / ".env.example", exampleText);
}

// Typed in the project folder: a git repository whose one commit holds
// the three files as written.
constexpr std::string_view gitStart =
    "git init -q && git add -f .env .env.local .env.example && git -c user.name=t -c "
    "user.email=t@t commit -qm start";

} // namespace quorvel::testing::shop_project
