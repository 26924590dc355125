// The yardstick: the same rules written the plain way, with stream
// extraction into fixed buffers and the standard streams tied.  Words are
// cut at the buffer sizes, so its output differs from encipher's on
// longer words; only its speed is of interest.
#include <cstring>
#include <iomanip>
#include <iostream>

int main() {
  static char key[1005], text[100006];
  for (;;) {
    if (!(std::cin >> std::setw(sizeof key) >> key) || key[0] == '0')
      return 0;
    if (!(std::cin >> std::setw(sizeof text) >> text))
      return 0;
    size_t j = 0;
    for (char *c = text; *c != '\0'; c++, j++) {
      if (key[j] == '\0')
        j = 0;
      char r = static_cast<char>(*c + key[j] - 'A');
      if (r > 'Z')
        r = static_cast<char>(r - 26);
      *c = r;
    }
    std::cout.write(text, static_cast<std::streamsize>(strlen(text)));
    std::cout << '\n';
  }
}
