// Writes a synthetic game folder to try the program on: make-sample-game FOLDER
#include <exception>
#include <iostream>

#include "sample/SampleGame.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-sample-game FOLDER\n";
    return 2;
  }
  try {
    sample::WriteSampleGame(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "make-sample-game: " << e.what() << "\n";
    return 1;
  }
  std::cout << "Sample game folder written to " << argv[1] << "\n";
  return 0;
}
