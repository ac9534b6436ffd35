#pragma once

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <atomic>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The values that this process put into a command's environment. Whatever
// the agent journals of the process record passes through `mask` first, so
// a command line that carries one of them (curl -H "Authorization: Bearer
// $TOKEN", a URL with the password in it) is written with "[REDACTED]" in its
// place, whatever the option or key it follows is called.
//
// The run that injects the values owns the mask and installs it while it
// records; the journals' writers mask through the installed one, and with
// none installed there is nothing to mask. Safe from any thread.
class AgentInjectedValueMask {
public:
    AgentInjectedValueMask() = default;
    AgentInjectedValueMask(const AgentInjectedValueMask&) = delete;
    AgentInjectedValueMask& operator=(const AgentInjectedValueMask&) = delete;

    // Kept until `clear`; an empty value is ignored.
    void add(const platform::SecretBytes& value);
    void clear() noexcept;
    bool isEmpty() const noexcept;
    // Every occurrence of every value replaced; the longest values first, so
    // a value inside another leaves no piece of the longer one.
    void mask(std::string& text) const;
    // Every string of the value, object keys included, masked.
    void maskStrings(platform::json::Json& value) const;

    // Throws std::logic_error while another mask is installed.
    static platform::ProcessWideInstallation install(AgentInjectedValueMask& mask);
    // `mask` and `maskStrings` of the installed mask; nothing without one.
    static void maskInstalled(std::string& text);
    static void maskStringsInstalled(platform::json::Json& value);

private:
    mutable std::shared_mutex lock_;
    InjectedValues values_;
    std::atomic<bool> empty_{true};
};

} // namespace quorvel
