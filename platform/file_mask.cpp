// Windows masks ("*.ini", "file?.txt") as FindFirstFile matches them: the
// same rules on every back end.
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {

namespace {

// Names are matched by characters, not bytes, so that '?' stands for one
// Chinese character as it does on Windows. Bytes that are not valid UTF-8 count
// as characters of their own.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    bool valid = lead < 0x80 || extra > 0;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
    }
    if (!valid) {
      out.push_back(lead);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<size_t>(extra) + 1;
    }
  }
  return out;
}

char32_t Fold(char32_t c) { return FoldChar(c); }

// A mask as FindFirstFile reads it. '?' and '*' before a '.' follow the DOS
// rules: '?' matches one character, or nothing at a '.' or at the end of the
// name ("file?.txt" matches "file.txt"); '*' before a '.' stops at the name's
// last '.'. A '.' before '?' or '*', or at the end of the mask, matches a '.'
// or the end of the name ("*." matches names without an extension). '[' is an
// ordinary character.
struct MaskToken {
  enum Kind { kLiteral, kAnyRun, kDosQuestion, kDosStar, kDosDot } kind = kLiteral;
  char32_t literal = 0;  // folded
};

std::vector<MaskToken> ParseMask(const std::u32string& mask) {
  std::vector<MaskToken> tokens;
  for (size_t i = 0; i < mask.size(); ++i) {
    const char32_t c = mask[i];
    const char32_t next = i + 1 < mask.size() ? mask[i + 1] : 0;
    MaskToken t;
    if (c == '?') {
      t.kind = MaskToken::kDosQuestion;
    } else if (c == '*') {
      t.kind = next == '.' ? MaskToken::kDosStar : MaskToken::kAnyRun;
      if (t.kind == MaskToken::kAnyRun && !tokens.empty() && tokens.back().kind == MaskToken::kAnyRun) continue;
    } else if (c == '.' && (next == '?' || next == '*' || next == 0)) {
      t.kind = MaskToken::kDosDot;
    } else {
      t.literal = Fold(c);
    }
    tokens.push_back(t);
  }
  return tokens;
}

// Matches by a table of (token, name position) pairs already known to fail,
// so that any mask takes at most tokens x name steps.
class MaskMatcher {
 public:
  MaskMatcher(const std::vector<MaskToken>& tokens, const std::u32string& name)
      : tokens_(tokens), name_(name), failed_((tokens.size() + 1) * (name.size() + 1), false) {
    lastDot_ = name.rfind(U'.');
  }
  bool Match(size_t t, size_t n) {
    const size_t key = t * (name_.size() + 1) + n;
    if (failed_[key]) return false;
    const bool ok = Step(t, n);
    if (!ok) failed_[key] = true;
    return ok;
  }

 private:
  bool Step(size_t t, size_t n) {
    const bool atEnd = n == name_.size();
    if (t == tokens_.size()) return atEnd;
    const MaskToken& token = tokens_[t];
    switch (token.kind) {
      case MaskToken::kLiteral:
        return !atEnd && Fold(name_[n]) == token.literal && Match(t + 1, n + 1);
      case MaskToken::kAnyRun:
        return Match(t + 1, n) || (!atEnd && Match(t, n + 1));
      case MaskToken::kDosQuestion:
        if (atEnd || name_[n] == '.') return Match(t + 1, n);
        return Match(t + 1, n + 1);
      case MaskToken::kDosStar:
        return Match(t + 1, n) || (!atEnd && n != lastDot_ && Match(t, n + 1));
      case MaskToken::kDosDot:
        if (atEnd) return Match(t + 1, n);
        return name_[n] == '.' && Match(t + 1, n + 1);
    }
    return false;
  }

  const std::vector<MaskToken>& tokens_;
  const std::u32string& name_;
  std::vector<bool> failed_;
  size_t lastDot_;
};

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" is the Windows way of saying "everything", dot or not.
  if (mask == "*.*" || mask == "*") return true;
  const std::vector<MaskToken> tokens = ParseMask(DecodeUtf8(mask));
  const std::u32string folded = DecodeUtf8(name);
  return MaskMatcher(tokens, folded).Match(0, 0);
}

}  // namespace platform
