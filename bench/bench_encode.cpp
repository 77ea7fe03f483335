// Lines per second of EncodeLine on typical English text, beside the floor of
// a plain copy of the same lines into the same line buffer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/encode.h"

namespace {

// Prose as callers type it, wrapped at 70 columns as the line editor wraps.
const char* const Prose =
    "Hello Sysop, I wanted to leave you some feedback about the board. The new file areas are "
    "great and I have been downloading the shareware games every evening since they went up. "
    "The only thing that bothers me is that the message bases take a long time to scan when "
    "there are many new messages, and the chat pager sometimes does not answer at all. Could "
    "you look into it when you have the time? Also, is there any chance that you could add a "
    "door for the trivia game that everyone on the other board is talking about? I would be "
    "happy to help test it. Thanks for running such a friendly system, and keep up the good "
    "work!  -- Your regular caller from the east side of town.   ========  P.S. The ANSI "
    "screens look wonderful in colour, especially the new logon screen with the ship on it.";

// Wraps greedily at single spaces. A run of spaces yields empty words that each still add one
// space, so double spaces inside a line survive, while those at a line's start vanish. No empty
// line is ever returned, and a word longer than width gets an overlong line of its own.
std::vector<std::string> WrapLines(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    // The last word has no space after it; end becomes the text size, and start = end + 1 then
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the joining space: at width 70, a 66-character line still takes a 3-character word
    // (70) but not a 4-character one (71).
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  const std::vector<std::string> lines = WrapLines(Prose, 70);
  constexpr int Rounds = 50000;
  const double total = static_cast<double>(lines.size()) * Rounds;
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();

  uint64_t sink = 0;
  zunk::TextLine line;
  // Floor: the copy every encoding starts with, and reading the result out.
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < Rounds; ++r) {
    for (const auto& text : lines) {
      line.Assign(text);
      // The modulo relies on the lines being non-empty. Adding to sink, which is printed at the
      // end, keeps the copy from being optimised away.
      sink += line.Length + line.Chars[static_cast<std::size_t>(r) % line.Length];
    }
  }
  // Ends the floor's interval and starts the encoder's, so work added between the two loops would
  // count against EncodeLine.
  auto t1 = std::chrono::steady_clock::now();
  std::size_t stored = 0;
  for (int r = 0; r < Rounds; ++r) {
    for (const auto& text : lines) {
      // EncodeLine changes the line in place, so each round must start again from the plain text.
      line.Assign(text);
      zunk::EncodeLine(line);
      sink += line.Length + line.Chars[static_cast<std::size_t>(r) % line.Length];
      // Every round encodes the same lines, so one round's sizes suffice to compare with bytes.
      if (r == 0) stored += line.Length;
    }
  }
  auto t2 = std::chrono::steady_clock::now();

  const double floorRate = total / Seconds(t0, t1);
  // This interval includes the copy as well as the encoding.
  const double encodeRate = total / Seconds(t1, t2);
  std::printf("EncodeLine: %zu lines of English (%zu bytes, %zu stored: %.1f%%), %d rounds\n",
              lines.size(), bytes, stored, 100.0 * static_cast<double>(stored) / static_cast<double>(bytes),
              Rounds);
  std::printf("  floor (plain copy):  %12.0f lines/s\n", floorRate);
  std::printf("  EncodeLine:          %12.0f lines/s\n", encodeRate);
  // Dividing the rates this way round gives a ratio of times: 200 lines/s against 50 prints 4.0.
  std::printf("  ratio to the floor:  %12.1f x the time of a copy\n", floorRate / encodeRate);
  std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
