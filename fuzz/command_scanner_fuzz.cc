// The host's input, read in pieces of any size, gives exactly the commands
// that judging each of its lines whole gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "app/command_scanner.h"
#include "support/command_lines.h"

using qavex::Command;
using testing_support::commandsLineByLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how many of the next bytes are read sizes, used in
  // turn; the rest is the input.
  size_t sizeCount = 1 + data[0] % 8;
  if (size < 1 + sizeCount) return 0;
  const uint8_t* readSizes = data + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1 + sizeCount),
                         size - 1 - sizeCount);

  std::vector<Command> scanned;
  qavex::CommandScanner scanner;
  std::string_view rest = input;
  for (size_t read = 0; !rest.empty(); ++read) {
    std::string_view piece = rest.substr(0, 1 + readSizes[read % sizeCount]);
    rest.remove_prefix(piece.size());
    while (!piece.empty()) {
      qavex::CommandScan scan = qavex::scanCommands(scanner, piece);
      if (scan.used == 0 || scan.used > piece.size()) std::abort();
      piece.remove_prefix(scan.used);
      if (scan.command) scanned.push_back(*scan.command);
    }
  }
  if (std::optional<Command> last = qavex::endCommands(scanner)) scanned.push_back(*last);

  if (scanned != commandsLineByLine(input)) std::abort();
  return 0;
}
