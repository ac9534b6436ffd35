/*
 * Gives backup tests a vault client whose contents, failures and call history they control
 * directly. The five overridden operations first go through enter, which logs the call and may
 * throw, and only then touch the notes, so an injected failure leaves the vault unchanged but
 * still shows in the log. Tests prepare and inspect notes with add, find and titles, which bypass
 * that step and leave no trace in the log.
 */
#pragma once

#include "KeysteadBridge/Backups/VaultBackupClient.hpp"

#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

// A vault of notes kept in memory, with the bridge client's rules on what
// it finds: the first note whose id or title matches.
class InMemoryBackupClient final : public VaultBackupClient {
public:
    // Has two bases, so a handler can catch it as a standard exception or as a backup error and
    // ask isNotFound which kind of failure it was.
    class Failure final : public std::runtime_error, public VaultBackupError {
    public:
        Failure(std::string what, bool notFound) : std::runtime_error(std::move(what)), notFound_(notFound) {}
        bool isNotFound() const noexcept override { return notFound_; }

    private:
        bool notFound_;
    };

    struct Note {
        platform::Uuid id;
        std::string title;
        std::optional<std::string> folder;
        std::string content;
    };

    // Kept in insertion order, which decides the match when two notes share a title.
    std::vector<Note> notes;
    // Operations ("create", "update", "read", "delete", "list") that fail
    // with a failure that is not a not-found report, optionally only for
    // one note key.
    std::multimap<std::string, std::optional<std::string>> failing;
    std::vector<std::string> calls;

    // The reference points into the vector, so it is good only until notes are next added or
    // removed.
    Note& add(std::string title, std::string content, std::optional<std::string> folder = "Quorvel Backups") {
        notes.push_back({platform::Uuid::random(), std::move(title), std::move(folder), std::move(content)});
        return notes.back();
    }
    const Note* find(std::string_view key) const {
        for (const auto& note : notes) {
            if (note.id.uppercaseString() == key || note.title == key) {
                return &note;
            }
        }
        return nullptr;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& note : notes) {
            out.push_back(note.title);
        }
        return out;
    }

    VaultBackupWriteResult createNote(std::string_view title, std::string_view content, bool,
                                      const std::optional<std::string>& folderPath) override {
        enter("create", title);
        const auto& note = add(std::string(title), std::string(content), folderPath);
        return {note.id.uppercaseString(), "Backup stored"};
    }
    VaultBackupWriteResult updateNote(std::string_view key, const std::optional<std::string>& title,
                                      const std::optional<std::string_view>& content, std::optional<bool>,
                                      const std::optional<std::string>& folderPath) override {
        enter("update", key);
        // Resolved before the title changes, since the key may be the old title. Absent arguments
        // leave their fields alone, so an update cannot clear a folder.
        Note& note = found(key);
        if (title) {
            note.title = *title;
        }
        if (content) {
            note.content = std::string(*content);
        }
        if (folderPath) {
            note.folder = folderPath;
        }
        return {note.id.uppercaseString(), "Backup updated"};
    }
    VaultBackupNoteResult readNote(std::string_view key) override {
        enter("read", key);
        const Note& note = found(key);
        return {note.id.uppercaseString(), note.title, platform::SecretBytes(note.content), {}, {}, false};
    }
    VaultBackupWriteResult deleteNote(std::string_view key) override {
        enter("delete", key);
        // Copied before the erase destroys the note. Erasing by id removes just the first match
        // when several notes share the title given as key.
        const std::string id = found(key).id.uppercaseString();
        std::erase_if(notes, [&](const Note& note) { return note.id.uppercaseString() == id; });
        return {id, "Backup removed"};
    }
    std::vector<BridgeNote> listNotes() override {
        enter("list", "");
        std::vector<BridgeNote> out;
        for (const auto& note : notes) {
            out.push_back({note.id, note.title, {.folderPath = note.folder}});
        }
        return out;
    }

private:
    void enter(const std::string& operation, std::string_view key) {
        calls.push_back(operation);
        const auto [begin, end] = failing.equal_range(operation);
        for (auto it = begin; it != end; ++it) {
            // An entry without a key fails every call of its operation. One with a key compares
            // the caller's exact text, so a failure set for a title does not stop a read of the
            // same note by id. Entries stay in place and fail again next time.
            if (!it->second || *it->second == key) {
                throw Failure(operation + " failed", false);
            }
        }
    }
    // Matches as find does, but reports a missing note by throwing a not-found failure.
    Note& found(std::string_view key) {
        for (auto& note : notes) {
            if (note.id.uppercaseString() == key || note.title == key) {
                return note;
            }
        }
        throw Failure("no note", true);
    }
};

} // namespace quorvel::testing
