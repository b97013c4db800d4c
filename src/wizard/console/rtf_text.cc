#include "wizard/console/rtf_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "wizard/console/terminal_text.h"

namespace sp {

namespace {

// Deeper groups share the state of the group at this depth.
constexpr size_t kMaxDepth = 256;
// The longest control word and parameter that are told apart; longer ones are
// read whole and cut.
constexpr size_t kMaxWord = 32;
constexpr int kMaxParamDigits = 10;
constexpr int kMaxFallback = 16;

// Destinations whose content is no text of the document.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl",
    "colortbl",
    "stylesheet",
    "info",
    "pict",
    "object",
    "objdata",
    "header",
    "headerl",
    "headerr",
    "headerf",
    "footer",
    "footerl",
    "footerr",
    "footerf",
    "footnote",
    "fldinst",
    "listtable",
    "listoverridetable",
    "revtbl",
    "rsidtbl",
    "xmlnstbl",
    "themedata",
    "colorschememapping",
    "latentstyles",
    "datastore",
    "generator",
    "filetbl",
    "nonshppict",
    "pntxta",
    "pntxtb",
    "template",
    "private",
    "xe",
    "tc",
    "txe",
    "userprops",
    "docvar",
    "bkmkstart",
    "bkmkend",
};

struct GroupState {
    bool skip = false;  // inside a destination that is not shown
    int fallback = 1;   // characters that stand in for a \u character (\uc)
};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}

    // Anything before the first brace is passed over; the final FlushSurrogate writes U+FFFD for a
    // high surrogate still waiting.
    std::string Read() {
        // The caller has seen "{\rtf": the first brace opens the document.
        while (pos_ < in_.size() && in_[pos_] != '{')
            ++pos_;
        while (pos_ < in_.size() && !done_)
            Step();
        FlushSurrogate();
        return std::move(out_);
    }

  private:
    void Step() {
        const char c = in_[pos_];
        switch (c) {
            case '{':
                ++pos_;
                OpenGroup();
                return;
            case '}':
                ++pos_;
                CloseGroup();
                return;
            case '\\':
                ControlSequence();
                return;
            case '\r':
            case '\n':
                ++pos_;
                return;  // line ends of the source are not text
            default:
                ++pos_;
                // Other bytes are read as Windows-1252 and written as UTF-8.
                Character(Cp1252ToUnicode(static_cast<uint8_t>(c)));
                return;
        }
    }

    void OpenGroup() {
        skip_fallback_ = 0;
        if (stack_.size() >= kMaxDepth) {
            ++overflow_;
            return;
        }
        stack_.push_back(state_);
    }

    void CloseGroup() {
        skip_fallback_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        // A '}' with no open group, or the close of the outermost group, ends the reading.
        if (stack_.empty()) {
            done_ = true;
            return;
        }
        state_ = stack_.back();
        stack_.pop_back();
        if (stack_.empty()) done_ = true;  // the document's own group has closed
    }

    void ControlSequence() {
        if (pos_ + 1 >= in_.size()) {
            pos_ = in_.size();
            return;
        }
        const char next = in_[pos_ + 1];
        // A backslash and a letter start a control word; anything else is a two-character control
        // symbol.
        if (IsLetter(next)) {
            ControlWord();
            return;
        }
        pos_ += 2;
        if (next == '\'') {
            HexEscape();
            return;
        }
        if (TakeFallback()) return;
        switch (next) {
            case '\\':
            case '{':
            case '}':
                Character(static_cast<uint8_t>(next));
                break;
            case '~':
                Character(0xA0);
                break;
            case '_':
                Character('-');
                break;
            // \* marks a destination that may be unknown: the rest of its group is skipped.
            case '*':
                state_.skip = true;
                break;
            case '\r':
            case '\n':
                Character('\n');
                break;  // a backslash before a line end is \par
            default:
                break;  // "\-" (optional hyphen) and the rest
        }
    }

    void HexEscape() {
        // Both characters after \' must be hex digits: \'e9 gives byte 0xE9, read as Windows-1252.
        // Otherwise the position stays before them, and they are read next as ordinary text.
        int value = -1;
        if (pos_ + 1 < in_.size()) {
            const int high = HexValue(in_[pos_]);
            const int low = HexValue(in_[pos_ + 1]);
            if (high >= 0 && low >= 0) value = high * 16 + low;
        }
        if (value < 0) return;  // a broken escape stands for nothing
        pos_ += 2;
        if (TakeFallback()) return;
        Character(Cp1252ToUnicode(static_cast<uint8_t>(value)));
    }

    void ControlWord() {
        ++pos_;  // the backslash
        const size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_]))
            ++pos_;
        // Control words are letters only and are cut to kMaxWord; a '-' is a sign only when a
        // digit follows it.
        const std::string_view word = in_.substr(start, std::min(pos_ - start, kMaxWord));
        bool has_param = false;
        bool negative = false;
        int64_t param = 0;
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            IsDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            if (digits++ < kMaxParamDigits) param = param * 10 + (in_[pos_] - '0');
            has_param = true;
            ++pos_;
        }
        if (negative) param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

        // \binN skips N raw bytes, or what is left of the input if that is fewer, and is never
        // taken as a fallback character.
        if (word == "bin") {
            // Binary data: skipped, whatever the state, within the input.
            const size_t left = in_.size() - pos_;
            const size_t length = has_param && param > 0 ? static_cast<size_t>(param) : 0;
            pos_ += length < left ? length : left;
            return;
        }
        if (TakeFallback()) return;
        Word(word, has_param, param);
    }

    // A skipped destination sets skip on the current group's state, so it lasts until that group's
    // '}'.
    void Word(std::string_view word, bool has_param, int64_t param) {
        for (std::string_view skipped : kSkippedDestinations) {
            if (word == skipped) {
                state_.skip = true;
                return;
            }
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            Character('\n');
        } else if (word == "tab" || word == "cell" || word == "nestcell") {
            Character('\t');
        } else if (word == "emdash") {
            Character(0x2014);
        } else if (word == "endash") {
            Character(0x2013);
        } else if (word == "bullet") {
            Character(0x2022);
        } else if (word == "lquote") {
            Character(0x2018);
        } else if (word == "rquote") {
            Character(0x2019);
        } else if (word == "ldblquote") {
            Character(0x201C);
        } else if (word == "rdblquote") {
            Character(0x201D);
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            Character(' ');
        } else if (word == "uc") {
            if (has_param)
                state_.fallback = param < 0              ? 0
                                  : param > kMaxFallback ? kMaxFallback
                                                         : static_cast<int>(param);
        } else if (word == "u" && has_param) {
            UnicodeCharacter(param);
        }
        // Every other control word changes only the look: ignored.
    }

    void UnicodeCharacter(int64_t param) {
        if (param < -32768 || param > 65535) return;
        const auto unit = static_cast<uint32_t>(param < 0 ? param + 65536 : param);
        if (!state_.skip) {
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                FlushSurrogate();
                high_surrogate_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate_ != 0) {
                const uint32_t c = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
                high_surrogate_ = 0;
                AppendUtf8(c, &out_);
            } else {
                Character(unit);
            }
        }
        skip_fallback_ = state_.fallback;
    }

    // True when the current character is one that stands in for a \u character.
    bool TakeFallback() {
        if (skip_fallback_ == 0) return false;
        --skip_fallback_;
        return true;
    }

    // Inside a skipped group a character is dropped before it can use up a fallback count. A
    // waiting high surrogate is written as U+FFFD before the character, and code point 0 is never
    // written.
    void Character(uint32_t c) {
        if (state_.skip) return;
        if (TakeFallback()) return;
        FlushSurrogate();
        if (c != 0) AppendUtf8(c, &out_);
    }

    // A high surrogate without its low half stands for an unknown character.
    void FlushSurrogate() {
        if (high_surrogate_ == 0) return;
        high_surrogate_ = 0;
        AppendUtf8(0xFFFD, &out_);
    }

    std::string_view in_;
    size_t pos_ = 0;
    bool done_ = false;
    std::vector<GroupState> stack_;
    GroupState state_;
    // Groups opened past kMaxDepth whose closing braces are still to come.
    size_t overflow_ = 0;
    int skip_fallback_ = 0;
    // Zero when no high surrogate waits for its low half.
    uint32_t high_surrogate_ = 0;
    std::string out_;
};

}  // namespace

bool LooksLikeRtf(std::string_view text) {
    size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return text.substr(i, 5) == "{\\rtf";
}

std::string RtfToText(std::string_view rtf) {
    if (!LooksLikeRtf(rtf)) return std::string(rtf);
    return Reader(rtf).Read();
}

}  // namespace sp
