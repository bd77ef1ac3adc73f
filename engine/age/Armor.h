// The ASCII armor of age files: strict PEM with the label
// "AGE ENCRYPTED FILE", padded base64 in 64-column lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::age {

inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

// Strict PEM (one armor block, 64-column lines, padded canonical base64, LF
// or CRLF, white space only around the block), decoded as it arrives.
class ArmorDecoder {
public:
    // Appends the decoded bytes of `data` to `out`; false once the input
    // broke the rules (and for every call after that).
    bool Feed(const uint8_t* data, size_t size, std::string& out);
    // True when the input so far is one complete armor block.
    bool Finish() const;

private:
    enum class State { Lead, Begin, BeginEol, Body, End, Trail, Error };
    bool Fail();
    bool Line(std::string& out);   // one body line, complete

    State m_state = State::Lead;
    size_t m_match = 0;            // characters of the begin or end line matched
    bool m_cr = false;             // a CR that must be followed by LF
    bool m_sawFinal = false;       // a line shorter than 64 or padded came
    bool m_sawData = false;
    std::string m_line;
};

// The armor as age -a writes it: the begin line, padded base64 in lines of
// 64 columns, the end line, each line ended by LF. Bytes are encoded as
// they arrive; only whole lines are handed out before Finish.
class ArmorEncoder {
public:
    // Appends the text for `data` to `out`.
    void Feed(const uint8_t* data, size_t size, std::string& out);
    // Appends the rest: the last line and the end line. Feed may not follow.
    void Finish(std::string& out);

private:
    void Begin(std::string& out);

    bool m_begun = false;
    std::string m_pending;         // fewer than 48 bytes not yet encoded
};

} // namespace zel::age
