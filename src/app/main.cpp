/*
 * Hands the arguments on without the program path, tolerating an argc of 0.
 */
#include <string>
#include <vector>

#include "app/vesk_capture.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  vesk::VeskCapture::main(words);
}
