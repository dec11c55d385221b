// The light tokenizer of LimitMarkup and FlattenMarkup (limiter.h): text,
// start and end tags with their names and attribute counts, and the
// raw-text elements whose content holds no markup, in one pass and without
// building anything. Defined here in full: its calls sit in the limiter's
// per-token loop, which must inline them (out of line, a hostile page with
// 10 MiB of tags costs a fifth more).
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>


namespace quorvel::html::internal {

inline bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool IsAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

enum class Kind { kText, kStart, kEnd, kOther, kEof };

struct Token {
  Kind kind = Kind::kEof;
  size_t begin = 0, end = 0;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  uint32_t hash = 0;  // FNV-1a of the lowered name, for unknown tags
  bool self_closing = false;
  size_t attributes = 0;  // attributes written in the tag, repeats included
  size_t cut = 0;         // where the attribute after max_attributes begins
};

enum class Raw { kNone, kRcdata, kRawtext, kScript, kPlaintext };

// The content kind of an element: its text is not markup unless kNone.
inline Raw RawKindOf(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TITLE: case GUMBO_TAG_TEXTAREA: return Raw::kRcdata;
    case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
      return Raw::kRawtext;
    case GUMBO_TAG_SCRIPT: return Raw::kScript;
    case GUMBO_TAG_PLAINTEXT: return Raw::kPlaintext;
    default: return Raw::kNone;
  }
}

// The element's name, for finding its end tag.
inline std::string_view RawName(GumboTag tag) { return gumbo_normalized_tagname(tag); }

// FNV-1a, the hash the scanner takes of every lowered tag name.
constexpr uint32_t kNameHashSeed = 2166136261u;
inline uint32_t NameHashStep(uint32_t hash, char lowered) {
  return (hash ^ static_cast<unsigned char>(lowered)) * 16777619u;
}

// The parser's tag names in an open-addressed table keyed by that hash: the
// scanner has the hash of every name anyway, and the parser's own lookup
// (gumbo_tagn_enum) took three times as long. Built once on first use, then
// only read.
class TagTable {
 public:
  static const TagTable& Get() {
    static const TagTable table;
    return table;
  }

  // The tag named by the lowered `name`, GUMBO_TAG_UNKNOWN for any other.
  GumboTag Find(const char* name, size_t length, uint32_t hash) const {
    for (uint32_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[i];
      if (slot.length == 0) return GUMBO_TAG_UNKNOWN;
      if (slot.hash == hash && slot.length == length && std::memcmp(slot.name, name, length) == 0) {
        return slot.tag;
      }
    }
  }

 private:
  static constexpr uint32_t kSlots = 512;  // a little over three times the tags
  struct Slot {
    uint32_t hash = 0;
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    size_t length = 0;  // 0: an empty slot
    char name[16] = {};
  };

  TagTable() {
    for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t) {
      const char* name = gumbo_normalized_tagname(static_cast<GumboTag>(t));
      size_t length = std::strlen(name);
      if (length == 0 || length >= sizeof(Slot::name)) continue;
      uint32_t hash = kNameHashSeed;
      Slot slot;
      for (size_t i = 0; i < length; ++i) {
        char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
        slot.name[i] = c;
        hash = NameHashStep(hash, c);
      }
      slot.hash = hash;
      slot.tag = static_cast<GumboTag>(t);
      slot.length = length;
      uint32_t i = hash & (kSlots - 1);
      while (slots_[i].length != 0) i = (i + 1) & (kSlots - 1);
      slots_[i] = slot;
    }
  }

  Slot slots_[kSlots];
};

// The tokens of `s`, one at a time, as the HTML5 tokenizer would split
// them; attributes past `max_attributes` in one tag are counted, and where
// the first of them begins is kept.
class Scanner {
 public:
  explicit Scanner(std::string_view s, size_t max_attributes = static_cast<size_t>(-1))
      : s_(s), max_attributes_(max_attributes) {}

  size_t pos() const { return pos_; }
  // Whether "<![CDATA[" opens a CDATA section (only inside foreign content).
  void set_cdata_allowed(bool allowed) { cdata_allowed_ = allowed; }

  Token Next() {
    Token t;
    t.begin = pos_;
    if (pos_ >= s_.size()) return t;
    if (!StartsMarkup(pos_)) {
      size_t p = pos_;
      for (;;) {
        p = s_.find('<', p + 1);
        if (p == std::string_view::npos) {
          p = s_.size();
          break;
        }
        if (StartsMarkup(p)) break;
      }
      t.kind = Kind::kText;
      t.end = pos_ = p;
      return t;
    }
    char c = s_[pos_ + 1];
    if (c == '!') {
      t.kind = Kind::kOther;
      if (s_.compare(pos_, 4, "<!--") == 0) {
        t.end = pos_ = CommentEnd(pos_ + 4);
      } else if (cdata_allowed_ && s_.compare(pos_, 9, "<![CDATA[") == 0) {
        size_t close = s_.find("]]>", pos_ + 9);
        t.kind = Kind::kText;
        t.end = pos_ = close == std::string_view::npos ? s_.size() : close + 3;
      } else {
        t.end = pos_ = AfterGreaterThan(pos_ + 2);
      }
      return t;
    }
    if (c == '?') {
      t.kind = Kind::kOther;
      t.end = pos_ = AfterGreaterThan(pos_ + 2);
      return t;
    }
    if (c == '/') {
      if (pos_ + 2 < s_.size() && IsAlpha(s_[pos_ + 2])) return Tag(Kind::kEnd, pos_ + 2);
      t.kind = Kind::kOther;
      t.end = pos_ = (pos_ + 2 < s_.size() && s_[pos_ + 2] == '>') ? pos_ + 3 : AfterGreaterThan(pos_ + 2);
      return t;
    }
    return Tag(Kind::kStart, pos_ + 1);
  }

  // Consumes the content of a raw-text element named `name` up to its end
  // tag (which is left for Next) and returns the content's end.
  size_t SkipRaw(Raw raw, std::string_view name) {
    switch (raw) {
      case Raw::kNone: return pos_;
      case Raw::kPlaintext: return pos_ = s_.size();
      case Raw::kScript: return pos_ = ScriptEnd(pos_);
      default: break;
    }
    for (size_t p = pos_;; ++p) {
      p = s_.find("</", p);
      if (p == std::string_view::npos) return pos_ = s_.size();
      if (MatchesEndTag(p, name)) return pos_ = p;
    }
  }

 private:
  bool StartsMarkup(size_t p) const {
    if (s_[p] != '<' || p + 1 >= s_.size()) return false;
    char c = s_[p + 1];
    if (IsAlpha(c) || c == '!' || c == '?') return true;
    return c == '/' && p + 2 < s_.size();
  }

  size_t AfterGreaterThan(size_t p) const {
    size_t gt = s_.find('>', p);
    return gt == std::string_view::npos ? s_.size() : gt + 1;
  }

  size_t CommentEnd(size_t p) const {
    if (p < s_.size() && s_[p] == '>') return p + 1;
    if (s_.compare(p, 2, "->") == 0) return p + 2;
    for (;; ++p) {
      p = s_.find("--", p);
      if (p == std::string_view::npos) return s_.size();
      size_t q = p + 2;
      while (q < s_.size() && s_[q] == '-') ++q;  // "--->" closes too
      if (q < s_.size() && s_[q] == '>') return q + 1;
      if (s_.compare(q, 2, "!>") == 0) return q + 2;
      p = q - 1;
    }
  }

  // "</name" followed by white space, '/' or '>' at p, letters compared
  // ignoring ASCII case.
  bool MatchesEndTag(size_t p, std::string_view name) const {
    size_t q = p + 2;
    if (q >= s_.size() || s_.size() - q <= name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (Lower(s_[q + i]) != name[i]) return false;
    }
    char after = s_[q + name.size()];
    return IsWs(after) || after == '/' || after == '>';
  }
  bool MatchesStartTag(size_t p, std::string_view name) const {
    size_t q = p + 1;
    if (q >= s_.size() || s_.size() - q <= name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (Lower(s_[q + i]) != name[i]) return false;
    }
    char after = s_[q + name.size()];
    return IsWs(after) || after == '/' || after == '>';
  }

  // Script data with its escaped and double-escaped states.
  size_t ScriptEnd(size_t p) const {
    enum { kData, kEscaped, kDoubleEscaped } state = kData;
    int dashes = 0;
    while (p < s_.size()) {
      char c = s_[p];
      if (state == kData) {
        if (c == '<') {
          if (MatchesEndTag(p, "script")) return p;
          if (s_.compare(p, 4, "<!--") == 0) {
            state = kEscaped;
            dashes = 2;
            p += 4;
            continue;
          }
        }
        ++p;
        continue;
      }
      if (c == '-') {
        ++dashes;
        ++p;
        continue;
      }
      if (c == '>' && dashes >= 2) {
        state = kData;
        dashes = 0;
        ++p;
        continue;
      }
      dashes = 0;
      if (c == '<') {
        if (state == kEscaped) {
          if (MatchesEndTag(p, "script")) return p;
          if (MatchesStartTag(p, "script")) {
            state = kDoubleEscaped;
            p += 7;
            continue;
          }
        } else if (MatchesEndTag(p, "script")) {
          state = kEscaped;
          p += 8;
          continue;
        }
      }
      ++p;
    }
    return s_.size();
  }

  Token Tag(Kind kind, size_t name_begin) {
    Token t;
    t.begin = pos_;
    size_t p = name_begin;
    char name[32];
    size_t name_len = 0;
    uint32_t hash = kNameHashSeed;
    while (p < s_.size() && !IsWs(s_[p]) && s_[p] != '/' && s_[p] != '>') {
      char c = Lower(s_[p]);
      if (name_len < sizeof name) name[name_len] = c;
      ++name_len;
      hash = NameHashStep(hash, c);
      ++p;
    }
    // Attributes: only their extent matters.
    for (;;) {
      while (p < s_.size() && IsWs(s_[p])) ++p;
      if (p >= s_.size()) return Eof();
      char c = s_[p];
      if (c == '>') {
        ++p;
        break;
      }
      if (c == '/') {
        ++p;
        if (p < s_.size() && s_[p] == '>') {
          t.self_closing = true;
          ++p;
          break;
        }
        continue;
      }
      if (t.attributes++ == max_attributes_) t.cut = p;
      ++p;  // the first character of a name may be anything, '=' included
      while (p < s_.size() && !IsWs(s_[p]) && s_[p] != '/' && s_[p] != '>' && s_[p] != '=') ++p;
      while (p < s_.size() && IsWs(s_[p])) ++p;
      if (p >= s_.size()) return Eof();
      if (s_[p] != '=') continue;
      ++p;
      while (p < s_.size() && IsWs(s_[p])) ++p;
      if (p >= s_.size()) return Eof();
      if (s_[p] == '"' || s_[p] == '\'') {
        size_t close = s_.find(s_[p], p + 1);
        if (close == std::string_view::npos) return Eof();
        p = close + 1;
      } else {
        while (p < s_.size() && !IsWs(s_[p]) && s_[p] != '>') ++p;
      }
    }
    t.kind = kind;
    t.end = pos_ = p;
    t.tag = name_len <= sizeof name ? TagTable::Get().Find(name, name_len, hash) : GUMBO_TAG_UNKNOWN;
    t.hash = t.tag == GUMBO_TAG_UNKNOWN ? hash : 0;
    return t;
  }

  // A tag cut off by the end of the input is dropped by the tokenizer.
  Token Eof() {
    Token t;
    t.kind = Kind::kOther;
    t.begin = pos_;
    t.end = pos_ = s_.size();
    return t;
  }

  std::string_view s_;
  size_t max_attributes_;
  size_t pos_ = 0;
  bool cdata_allowed_ = false;
};

}  // namespace quorvel::html::internal
