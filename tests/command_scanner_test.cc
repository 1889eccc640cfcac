#include "app/command_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_lines.h"

namespace {

using qavex::Command;
using qavex::CommandScan;
using qavex::CommandScanner;
using qavex::endCommands;
using qavex::scanCommands;
using qavex::trimCommand;
using testing_support::commandsLineByLine;

TEST(TrimCommand, RemovesSpaceSeparatorsAndTabsOnly) {
  struct Case {
    std::string line;
    std::optional<std::string> trimmed;
  } cases[] = {
      {"focus", "focus"},
      {" focus\t", "focus"},
      {"\t\t focus  \t", "focus"},
      {"\xC2\xA0" "focus" "\xC2\xA0", "focus"},                 // no-break space
      {"\xE3\x80\x80" "focus" "\xE2\x80\x8A", "focus"},         // ideographic, hair space
      {"\xE2\x80\xAF" "focus" "\xE1\x9A\x80", "focus"},         // narrow no-break, ogham
      {"focus\r", "focus\r"},                                   // a carriage return stays
      {"\x0C" "focus", "\x0C" "focus"},                         // form feed stays
      {"focus\x0B", "focus\x0B"},                               // vertical tab stays
      {"\xE2\x80\xA8" "focus", "\xE2\x80\xA8" "focus"},         // line separator is no Zs
      {"\xE2\x80\x8B" "focus", "\xE2\x80\x8B" "focus"},         // zero width space is no Zs
      {"focus now", "focus now"},
      {"   ", ""},
      {"", ""},
      {"\xA0" "focus", std::nullopt},                           // a lone byte is no text
      {"focus\xFF", std::nullopt},
      {"\xC0\xA0" "focus", std::nullopt},                       // overlong
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = trimCommand(c.line);
    ASSERT_EQ(got.has_value(), c.trimmed.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(*got, *c.trimmed) << c.line;
    }
  }
}

// The commands of input read in pieces of pieceSize bytes (0: in one piece).
std::vector<Command> scanInPieces(std::string_view input, size_t pieceSize) {
  std::vector<Command> commands;
  CommandScanner scanner;
  if (pieceSize == 0) pieceSize = input.size() + 1;
  for (size_t at = 0; at < input.size(); at += pieceSize) {
    std::string_view piece = input.substr(at, pieceSize);
    while (!piece.empty()) {
      CommandScan scan = scanCommands(scanner, piece);
      EXPECT_GT(scan.used, 0u);
      piece.remove_prefix(scan.used);
      if (scan.command) commands.push_back(*scan.command);
    }
  }
  if (std::optional<Command> last = endCommands(scanner)) commands.push_back(*last);
  return commands;
}

TEST(CommandScanner, FindsTheCommandsOfWholeLinesInAnySplitOfTheInput) {
  using C = Command;
  struct Case {
    std::string input;
    std::vector<Command> commands;
  } cases[] = {
      {"focus\n", {C::focus}},
      {"consume-fn\npass-fn\nreinstall\nquit\n", {C::consumeFn, C::passFn, C::reinstall, C::quit}},
      {" focus\t\n", {C::focus}},
      {"\xE3\x80\x80\xC2\xA0" "focus" "\xE2\x80\x8A\t\xE1\x9A\x80\n", {C::focus}},
      {"focus\r\n", {C::focus}},
      {"quit", {C::quit}},                      // the last line lacks its line feed
      {" quit \t", {C::quit}},
      {"focus\r", {}},                          // no line feed: the carriage return stays
      {"focus\r\r\n", {}},
      {"\rfocus\n", {}},
      {"foc\rus\n", {}},
      {"focus now\n", {}},
      {"foc us\n", {}},
      {"focus\xC2\xA0" "focus\n", {}},
      {"Focus\nFOCUS\nconsume fn\n", {}},
      {"consume-fnx\nxconsume-fn\n", {}},
      {std::string("focus\0\n", 7), {}},
      {"\n\n \n\t\r\n", {}},
      {"\xFF" "focus\n", {}},
      {"focus\xE2\x80\n", {}},                // cut short by the line feed
      {"focus \xE2\x80\r\n", {}},
      {"focus\xE2\x80", {}},                   // cut short by the end of input
      {"\xED\xA0\x80 focus\n", {}},          // a surrogate is no UTF-8
      {"\xE2\nfocus\n\xF0\x9F\nquit", {C::focus, C::quit}},
      {"\xE2\x80\xA8" "focus\n", {}},        // a line separator is no space
      {"\x0B" "focus\n" "focus\x0C\n", {}},
      {std::string(5000, 'x') + "focus\nfocus\n", {C::focus}},
      {"open-trees\nleave-trees\n", {C::openTrees, C::leaveTrees}},
      {"\xC2\xA0leave-trees\t\r\nleave-trees", {C::leaveTrees, C::leaveTrees}},
      {"leave-treesx\nxleave-trees\nleave-trees\xC2\xA0x\n", {}},
      {"open trees\nOpen-Trees\nleave_trees\nopen-trees now\n", {}},
      {"ask-accessibility\n\task-input-monitoring\r\n",
       {C::askAccessibility, C::askInputMonitoring}},
      // The longest command, and one byte more.
      {"ask-input-monitoringx\nxask-input-monitoring\nask-input-monitoring\xC2\xA0x\n", {}},
      {"ask-input\nask accessibility\nask-Accessibility\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandsLineByLine(c.input), c.commands) << c.input;
    for (size_t pieceSize : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
      EXPECT_EQ(scanInPieces(c.input, pieceSize), c.commands) << c.input << " in pieces of " << pieceSize;
    }
    // Every split into two pieces, so each byte is the first of a read once.
    for (size_t split = 1; split < c.input.size() && split < 64; ++split) {
      CommandScanner scanner;
      std::vector<Command> got;
      for (std::string_view piece : {std::string_view(c.input).substr(0, split),
                                     std::string_view(c.input).substr(split)}) {
        while (!piece.empty()) {
          CommandScan scan = scanCommands(scanner, piece);
          piece.remove_prefix(scan.used);
          if (scan.command) got.push_back(*scan.command);
        }
      }
      if (std::optional<Command> last = endCommands(scanner)) got.push_back(*last);
      EXPECT_EQ(got, c.commands) << c.input << " split at " << split;
    }
  }
}

TEST(CommandScanner, WhiteSpaceOfAnyLengthAroundACommandIsTrimmedAsItStreams) {
  std::string spaces;
  for (int i = 0; i < 20000; ++i) spaces += i % 3 == 0 ? "\xE3\x80\x80" : i % 3 == 1 ? " " : "\xC2\xA0";
  const std::string input = spaces + "reinstall" + std::string(100000, '\t') + "\r\n" + spaces + "\n";
  for (size_t pieceSize : {size_t{0}, size_t{1}, size_t{4096}, size_t{4095}}) {
    EXPECT_EQ(scanInPieces(input, pieceSize), std::vector<Command>{Command::reinstall}) << pieceSize;
  }
}

TEST(CommandScanner, StopsRightAfterTheLineThatIsACommand) {
  CommandScanner scanner;
  const std::string input = "x\nquit\nfocus\n";
  CommandScan scan = scanCommands(scanner, input);
  EXPECT_EQ(scan.used, 7u);
  EXPECT_EQ(scan.command, Command::quit);
  scan = scanCommands(scanner, std::string_view(input).substr(scan.used));
  EXPECT_EQ(scan.used, 6u);
  EXPECT_EQ(scan.command, Command::focus);
  EXPECT_EQ(endCommands(scanner), std::nullopt);
}

}  // namespace
