// A plain model of the filter's rules, written for clarity, not speed:
// split the input into words, take them in pairs and encipher each text
// byte by byte with the key as a zero-terminated string.  (The fuzz target
// runs it on every input, so it makes no copy of each word.)
#pragma once

#include <string>
#include <vector>

inline bool model_is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Finds the next word at or after *i: sets *start to its first byte and
// *i to just after it, or says there is none.
inline bool model_next_word(const std::string &in, size_t *i, size_t *start) {
  while (*i < in.size() && model_is_space(static_cast<unsigned char>(in[*i])))
    ++*i;
  if (*i == in.size())
    return false;
  *start = *i;
  while (*i < in.size() && !model_is_space(static_cast<unsigned char>(in[*i])))
    ++*i;
  return true;
}

inline std::vector<std::string> model_words(const std::string &in) {
  std::vector<std::string> words;
  for (size_t i = 0, start = 0; model_next_word(in, &i, &start);)
    words.push_back(in.substr(start, i - start));
  return words;
}

// Appends text (up to its first zero byte) enciphered under key to out.
// The key is a C string whose terminator sends the key position back to
// the start.
inline void model_encipher(const std::string &key_word, const char *text, size_t text_len, std::string *out) {
  const char *key = key_word.c_str();
  size_t j = 0;
  for (size_t i = 0; i < text_len && text[i] != '\0'; i++) {
    if (key[j] == '\0')
      j = 0;
    unsigned r = (static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(key[j]) - 65u) & 0xffu;
    if (static_cast<signed char>(r) > 'Z')
      r -= 26;
    *out += static_cast<char>(r);
    j++;
  }
}

// The output for a whole input: one line per complete pair, up to a key
// word that begins with "0" or the end of input.
inline std::string model_output(const std::string &in) {
  std::string out, key;
  bool have_key = false;
  for (size_t i = 0, start = 0; model_next_word(in, &i, &start); have_key = !have_key) {
    if (have_key) {
      model_encipher(key, in.data() + start, i - start, &out);
      out += '\n';
    } else if (in[start] == '0') {
      break;
    } else {
      key.assign(in, start, i - start);
    }
  }
  return out;
}

// Where the run ends: the place of the first byte of the terminating key
// word and the place just after that word, or npos for both where the
// input has none.
inline void model_terminator(const std::string &in, size_t *start, size_t *end) {
  for (size_t words = 0, i = 0, first = 0; model_next_word(in, &i, &first); words++)
    if (words % 2 == 0 && in[first] == '0') {
      *start = first;
      *end = i;
      return;
    }
  *start = *end = std::string::npos;
}
