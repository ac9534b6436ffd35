/*
 * An in-memory vault for tests of code that adds, reads and changes items. The five item kinds
 * share three private templates: adds go through keep, reads through find and updates through
 * replace, each on that kind's own list. The lists are public, so a test can fill them beforehand
 * and inspect them afterwards.
 */
#pragma once

#include "KeysteadUI/VaultEditing/Models/VaultItemSaving.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Keeps what the sheets write; `failure` makes every write throw it.
class RecordingVaultItems final : public VaultItemSaving {
public:
    // Stays in force until the test resets it; reads still work. It is checked before a list is
    // touched, so a refused write changes nothing.
    std::optional<std::string> failure;
    std::vector<PasswordItem> passwords;
    std::vector<APIKeyItem> apiKeys;
    std::vector<CertificateItem> certificates;
    std::vector<SecureNoteItem> notes;
    std::vector<SSHKeyItem> sshKeys;

    void addPassword(const PasswordItem& item) override { keep(passwords, item); }
    void addAPIKey(const APIKeyItem& item) override { keep(apiKeys, item); }
    void addCertificate(const CertificateItem& item) override { keep(certificates, item); }
    void addNote(const SecureNoteItem& item) override { keep(notes, item); }
    void addSSHKey(const SSHKeyItem& item) override { keep(sshKeys, item); }

    PasswordItem password(const platform::Uuid& id) override { return find(passwords, id); }
    APIKeyItem apiKey(const platform::Uuid& id) override { return find(apiKeys, id); }
    CertificateItem certificate(const platform::Uuid& id) override { return find(certificates, id); }
    SecureNoteItem note(const platform::Uuid& id) override { return find(notes, id); }
    SSHKeyItem sshKey(const platform::Uuid& id) override { return find(sshKeys, id); }

    void updatePassword(const PasswordItem& item) override { replace(passwords, item); }
    void updateAPIKey(const APIKeyItem& item) override { replace(apiKeys, item); }
    void updateCertificate(const CertificateItem& item) override { replace(certificates, item); }
    void updateNote(const SecureNoteItem& item) override { replace(notes, item); }
    void updateSSHKey(const SSHKeyItem& item) override { replace(sshKeys, item); }

private:
    // Appends without looking at the id: adding one id twice leaves two entries, of which find and
    // replace reach only the first.
    template <class Item>
    void keep(std::vector<Item>& list, const Item& item) {
        if (failure) {
            throw platform::LocalizedError(1, *failure);
        }
        list.push_back(item);
    }
    template <class Item>
    Item find(std::vector<Item>& list, const platform::Uuid& id) {
        for (const auto& item : list) {
            if (item.id() == id) {
                return item;
            }
        }
        // Code 2 means a missing item, code 1 the scripted failure.
        throw platform::LocalizedError(2, "The item is no longer in the vault.");
    }
    // Overwrites the first match in place, so order and length stay the same. An unknown id throws
    // rather than being added.
    template <class Item>
    void replace(std::vector<Item>& list, const Item& item) {
        if (failure) {
            throw platform::LocalizedError(1, *failure);
        }
        for (auto& kept : list) {
            if (kept.id() == item.id()) {
                kept = item;
                return;
            }
        }
        throw platform::LocalizedError(2, "The item is no longer in the vault.");
    }
};

} // namespace quorvel::testing
