#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Immutable texts whose copies share one allocation. Journals of a hundred
// thousand events repeat the same few folders, paths and agent names on
// every line: held as std::string each line keeps its own copy, forty bytes
// a field before its characters. A shared text is one pointer, and a
// `TextPool` makes equal texts of one list the same allocation.
namespace quorvel::platform {

namespace detail {

// The one allocation behind equal shared texts; freed with its last holder.
// The count is atomic because lists holding these cross threads.
struct SharedTextBlock {
    explicit SharedTextBlock(std::string value) : text(std::move(value)) {}
    std::atomic<std::size_t> holders{1};
    const std::string text;
};

class SharedTextHandle {
public:
    SharedTextHandle() noexcept = default;
    explicit SharedTextHandle(std::string text) : block_(new SharedTextBlock(std::move(text))) {}
    SharedTextHandle(const SharedTextHandle& other) noexcept : block_(other.block_) { hold(); }
    SharedTextHandle(SharedTextHandle&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedTextHandle& operator=(const SharedTextHandle& other) noexcept {
        if (block_ != other.block_) {
            SharedTextHandle copy(other);
            swap(copy);
        }
        return *this;
    }
    SharedTextHandle& operator=(SharedTextHandle&& other) noexcept {
        SharedTextHandle taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~SharedTextHandle() { release(); }

    void swap(SharedTextHandle& other) noexcept { std::swap(block_, other.block_); }
    const std::string* get() const noexcept { return block_ ? &block_->text : nullptr; }
    // Whether both hold the one allocation (or neither holds one).
    bool sameAs(const SharedTextHandle& other) const noexcept { return block_ == other.block_; }

private:
    void hold() const noexcept {
        if (block_) {
            block_->holders.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept {
        if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete block_;
        }
        block_ = nullptr;
    }

    SharedTextBlock* block_ = nullptr;
};

const std::string& emptyText() noexcept;

} // namespace detail

class TextPool;

// A text that is always there, read as a const std::string; empty unless
// given characters. Changes replace the whole text.
class SharedString {
public:
    SharedString() noexcept = default;
    SharedString(std::string text) // NOLINT(google-explicit-constructor)
        : handle_(text.empty() ? detail::SharedTextHandle() : detail::SharedTextHandle(std::move(text))) {}
    SharedString(const char* text) : SharedString(std::string(text)) {} // NOLINT(google-explicit-constructor)
    explicit SharedString(std::string_view text) : SharedString(std::string(text)) {}

    const std::string& str() const noexcept {
        const std::string* text = handle_.get();
        return text ? *text : detail::emptyText();
    }
    // NOLINTNEXTLINE(google-explicit-constructor)
    operator const std::string&() const noexcept { return str(); }
    // NOLINTNEXTLINE(google-explicit-constructor)
    operator std::string_view() const noexcept { return str(); }

    bool empty() const noexcept { return str().empty(); }
    std::size_t size() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    std::string::const_iterator begin() const noexcept { return str().begin(); }
    std::string::const_iterator end() const noexcept { return str().end(); }
    char operator[](std::size_t index) const { return str()[index]; }
    void clear() noexcept { handle_ = {}; }

    // Test hook: a test sees that equal texts share one copy.
    bool sharesStorageWith(const SharedString& other) const noexcept { return handle_.sameAs(other.handle_); }

    friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
        return a.handle_.sameAs(b.handle_) || a.str() == b.str();
    }
    friend std::strong_ordering operator<=>(const SharedString& a, const SharedString& b) noexcept {
        return a.str() <=> b.str();
    }
    friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedString& a, std::string_view b) noexcept {
        return std::string_view(a.str()) <=> b;
    }
    friend bool operator==(const SharedString& a, const std::string& b) noexcept { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedString& a, const std::string& b) noexcept {
        return a.str() <=> b;
    }
    friend bool operator==(const SharedString& a, const char* b) noexcept { return a.str() == b; }
    friend std::string operator+(const SharedString& a, std::string_view b) {
        std::string out = a.str();
        out += b;
        return out;
    }
    friend std::string operator+(std::string_view a, const SharedString& b) {
        std::string out(a);
        out += b.str();
        return out;
    }

private:
    friend class TextPool;
    detail::SharedTextHandle handle_;
};

// A text that may be absent, read as std::optional<std::string> is: `*`,
// `->`, `value_or`, and compared with optionals and texts alike.
class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::nullopt_t) noexcept {}                          // NOLINT(google-explicit-constructor)
    SharedText(std::string text) : handle_(std::move(text)) {}      // NOLINT(google-explicit-constructor)
    SharedText(const char* text) : SharedText(std::string(text)) {} // NOLINT(google-explicit-constructor)
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
    // NOLINTNEXTLINE(google-explicit-constructor)
    SharedText(const std::optional<std::string>& text) {
        if (text) {
            handle_ = detail::SharedTextHandle(*text);
        }
    }
    // NOLINTNEXTLINE(google-explicit-constructor)
    SharedText(std::optional<std::string>&& text) {
        if (text) {
            handle_ = detail::SharedTextHandle(std::move(*text));
        }
    }

    bool has_value() const noexcept { return handle_.get() != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // As with an optional, only when a value is present.
    const std::string& operator*() const noexcept { return *handle_.get(); }
    const std::string* operator->() const noexcept { return handle_.get(); }
    const std::string& value() const {
        if (!has_value()) {
            throw std::bad_optional_access();
        }
        return *handle_.get();
    }
    std::string value_or(std::string fallback) const { return has_value() ? **this : std::move(fallback); }
    void reset() noexcept { handle_ = {}; }

    std::optional<std::string> optional() const {
        return has_value() ? std::optional<std::string>(**this) : std::nullopt;
    }
    // NOLINTNEXTLINE(google-explicit-constructor)
    operator std::optional<std::string>() const { return optional(); }

    // Test hook: as above.
    bool sharesStorageWith(const SharedText& other) const noexcept { return handle_.sameAs(other.handle_); }

    // Absent equals only absent and orders before every text, as optionals
    // do.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.handle_.sameAs(b.handle_) || (a.has_value() && b.has_value() && *a == *b);
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        if (a.has_value() && b.has_value()) {
            return *a <=> *b;
        }
        return a.has_value() <=> b.has_value();
    }
    friend bool operator==(const SharedText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const SharedText& a, const std::optional<std::string>& b) noexcept {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a && *a == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a && *a == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a && *a == b; }

private:
    friend class TextPool;
    detail::SharedTextHandle handle_;
};

// Makes equal texts share one allocation. One pool serves one list being
// built on one thread; the texts outlive it.
class TextPool {
public:
    TextPool() = default;
    // It points into its own table.
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    void share(SharedString& text) { share(text.handle_); }
    void share(SharedText& text) { share(text.handle_); }
    // Test hook: a test counts the copies a pool keeps.
    std::size_t distinctTexts() const noexcept { return kept_.size(); }
    // The pool's text equal to `characters`, made and kept when it has none: a
    // reader of many lines takes a repeated text without a copy of its own.
    SharedText text(std::string_view characters);
    SharedString string(std::string_view characters);

private:
    void share(detail::SharedTextHandle& handle);
    const detail::SharedTextHandle& kept(std::string_view text);
    // Keyed by views into the kept texts, which the pool holds alive.
    std::unordered_map<std::string_view, detail::SharedTextHandle> kept_;
    // The entries asked for last, looked at before the table: the lines of
    // a journal give the same agent and folders one after another.
    using Entry = std::pair<const std::string_view, detail::SharedTextHandle>;
    std::array<const Entry*, 4> recent_{};
    std::size_t nextRecent_ = 0;
};

} // namespace quorvel::platform

template <>
struct std::hash<quorvel::platform::SharedString> {
    std::size_t operator()(const quorvel::platform::SharedString& text) const noexcept {
        return std::hash<std::string>()(text.str());
    }
};
