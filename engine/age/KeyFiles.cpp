#include "engine/age/KeyFiles.h"

#include "engine/age/SshEd25519.h"
#include "engine/age/X25519.h"

#include <sodium.h>

namespace zel::age {
namespace {

// Enough of a key to recognise it in a message, never a secret.
wxString Shown(std::string_view text)
{
    constexpr size_t kShown = 24;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown)
        shown += "...";
    return wxString::FromUTF8(shown.c_str());
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

Failure KeyFailure(Action action, std::string_view key, const wxString& where, size_t line)
{
    Failure f(action, where);
    f.entry = Shown(key);
    f.size = line;
    return f;
}

Failure AddRecipient(std::string_view text, const wxString& where, size_t line, RecipientList& out)
{
    if (StartsWith(text, "age1pq1"))
        return KeyFailure(Action::PostQuantumKey, text, where, line);
    if (StartsWith(text, "ssh-rsa "))
        return KeyFailure(Action::RsaKey, text, where, line);
    if (StartsWith(text, "age1")) {
        if (auto r = X25519Recipient::Parse(text)) {
            out.push_back(std::make_shared<X25519Recipient>(*r));
            return {};
        }
    } else if (StartsWith(text, "ssh-ed25519 ")) {
        if (auto r = SshEd25519Recipient::Parse(text)) {
            out.push_back(std::make_shared<SshEd25519Recipient>(*r));
            return {};
        }
    }
    return KeyFailure(Action::InvalidKey, text, where, line);
}

// Calls `each(line, number)` for the lines that are neither blank nor comments.
template <typename F>
Failure ForEachLine(std::string_view text, F each)
{
    size_t number = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (Failure f = each(line, number))
            return f;
    }
    return {};
}

} // namespace

Failure ParseRecipient(std::string_view text, const wxString& where, RecipientList& out)
{
    return AddRecipient(text, where, 0, out);
}

Failure ParseRecipientsFile(std::string_view text, const wxString& where, RecipientList& out)
{
    RecipientList found;
    if (Failure f = ForEachLine(text, [&](std::string_view line, size_t number) {
            return AddRecipient(line, where, number, found);
        }))
        return f;
    if (found.empty())
        return Failure(Action::NoRecipients, where);
    out.insert(out.end(), found.begin(), found.end());
    return {};
}

Failure ParseIdentityFile(std::string_view text, const wxString& where, IdentityList& out)
{
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos) {
        std::optional<SshEd25519Identity> ssh;
        switch (SshEd25519Identity::Parse(text, ssh)) {
        case SshEd25519Identity::ParseStatus::Ok:
            out.push_back(std::make_shared<SshEd25519Identity>(*ssh));
            return {};
        case SshEd25519Identity::ParseStatus::Encrypted: return Failure(Action::EncryptedSshKey, where);
        case SshEd25519Identity::ParseStatus::OtherType: return Failure(Action::OtherSshKey, where);
        case SshEd25519Identity::ParseStatus::Malformed: break;
        }
        return Failure(Action::InvalidIdentity, where);
    }
    IdentityList found;
    if (Failure f = ForEachLine(text, [&](std::string_view line, size_t number) {
            auto id = X25519Identity::Parse(line);
            if (!id) {
                Failure bad(Action::InvalidIdentity, where);
                bad.size = number;
                return bad;
            }
            found.push_back(std::make_shared<X25519Identity>(*id));
            return Failure();
        }))
        return f;
    if (found.empty())
        return Failure(Action::InvalidIdentity, where);
    out.insert(out.end(), found.begin(), found.end());
    return {};
}

UnwrapStatus UnwrapWithAny(const IdentityList& identities, const std::vector<Stanza>& stanzas,
                           uint8_t fileKey[kFileKeyBytes])
{
    for (const Stanza& s : stanzas)
        if (s.type == "scrypt" && stanzas.size() != 1)
            return UnwrapStatus::Malformed;
    // Rules first, for every identity: a broken stanza is refused even
    // when another one would open the file.
    bool any = false;
    for (const auto& id : identities) {
        const UnwrapStatus checked = id->Check(stanzas);
        if (checked == UnwrapStatus::Ok)
            any = true;
        else if (checked != UnwrapStatus::NotMine)
            return checked;
    }
    if (!any)
        return UnwrapStatus::NotMine;
    for (const auto& id : identities) {
        const UnwrapStatus status = id->Unwrap(stanzas, fileKey);
        if (status != UnwrapStatus::WrongKey && status != UnwrapStatus::NotMine)
            return status;
    }
    sodium_memzero(fileKey, kFileKeyBytes);
    return UnwrapStatus::WrongKey;
}

} // namespace zel::age
