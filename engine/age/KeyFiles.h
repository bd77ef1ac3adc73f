// Keys as people hand them around: one recipient as typed or pasted, a
// recipients file as `age -R` takes it, an identity file as `age -i` takes
// it (age secret keys, or one unencrypted OpenSSH ed25519 private key), and
// the file key of a header tried with every identity held.
#pragma once

#include "base/Failure.h"
#include "engine/age/Recipients.h"

#include <memory>
#include <string_view>
#include <vector>

namespace zel::age {

using RecipientList = std::vector<std::shared_ptr<const Recipient>>;
using IdentityList = std::vector<std::shared_ptr<const Identity>>;

// One recipient: "age1…" or "ssh-ed25519 <base64> [comment]". `where` names
// the file it came from in the failure (empty for a typed key). An ssh-rsa
// key and a post-quantum "age1pq1…" key are refused with words of their own.
Failure ParseRecipient(std::string_view text, const wxString& where, RecipientList& out);

// A recipients file: one recipient a line; blank lines and lines starting
// with '#' are skipped; a CR before the LF is taken away. The first line that
// is not a valid recipient fails the whole file, naming its line. A file
// without any recipient is refused too.
Failure ParseRecipientsFile(std::string_view text, const wxString& where, RecipientList& out);

// An identity file: "AGE-SECRET-KEY-1…" lines with '#' comments and blank
// lines, or an OpenSSH private key (unencrypted ssh-ed25519 only).
Failure ParseIdentityFile(std::string_view text, const wxString& where, IdentityList& out);

// Every identity against the header's stanzas. A scrypt stanza must be
// alone; a stanza of a known type that breaks its rules makes the header
// Malformed, whichever identity finds it; unknown types are skipped. Ok
// with the file key, or WrongKey when none of the identities opens it
// (NotMine when no stanza is of any identity's type: to the user, also
// "not for your keys").
UnwrapStatus UnwrapWithAny(const IdentityList& identities, const std::vector<Stanza>& stanzas,
                           uint8_t fileKey[kFileKeyBytes]);

} // namespace zel::age
