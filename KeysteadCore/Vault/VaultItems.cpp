#include "KeysteadCore/Vault/VaultItems.hpp"

#include "KeysteadCore/Vault/VaultItemsCoding.hpp"

namespace quorvel {

template class VaultRecord<VaultItemType::password, VaultRecordForm::storedItem, PasswordItem,
                           PasswordItemFields>;
template class VaultRecord<VaultItemType::apiKey, VaultRecordForm::storedItem, APIKeyItem, APIKeyItemFields>;
template class VaultRecord<VaultItemType::certificate, VaultRecordForm::storedItem, CertificateItem,
                           CertificateItemFields>;
template class VaultRecord<VaultItemType::secureNote, VaultRecordForm::storedItem, SecureNoteItem,
                           SecureNoteItemFields>;
template class VaultRecord<VaultItemType::sshKey, VaultRecordForm::storedItem, SSHKeyItem, SSHKeyItemFields>;

} // namespace quorvel
