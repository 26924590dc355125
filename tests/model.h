// A plain model of the filter's rules, written for clarity, not speed:
// split the input into words, take them in pairs and encipher each text
// byte by byte with the key as a zero-terminated string.
#pragma once

#include <string>
#include <vector>

inline bool model_is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::vector<std::string> model_words(const std::string &in) {
  std::vector<std::string> words;
  std::string word;
  for (unsigned char c : in) {
    if (model_is_space(c)) {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(c);
    }
  }
  if (!word.empty())
    words.push_back(word);
  return words;
}

inline std::string model_encipher(const std::string &key_word, const std::string &text_word) {
  // The text ends at its first zero byte; the key is a C string whose
  // terminator sends the key position back to the start.
  std::string text = text_word.substr(0, text_word.find('\0'));
  std::string key = key_word + '\0';
  size_t j = 0;
  for (char &c : text) {
    if (key[j] == '\0')
      j = 0;
    unsigned r = (static_cast<unsigned char>(c) + static_cast<unsigned char>(key[j]) - 65u) & 0xffu;
    if (static_cast<signed char>(r) > 'Z')
      r -= 26;
    c = static_cast<char>(r);
    j++;
  }
  return text;
}

// The output for a whole input: one line per complete pair, up to a key
// word that begins with "0" or the end of input.
inline std::string model_output(const std::string &in) {
  std::vector<std::string> words = model_words(in);
  std::string out;
  for (size_t w = 0; w + 1 < words.size(); w += 2) {
    if (words[w][0] == '0')
      break;
    out += model_encipher(words[w], words[w + 1]);
    out += '\n';
  }
  return out;
}
