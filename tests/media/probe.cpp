/*
 * Runs ffprobe as a child under a 120-second timeout and turns its text output into the fixture's
 * Probe map and ProbePackets list. Both read the output through RunLimited. If the child cannot
 * start, that output is empty, and so is the result.
 */
#include <cstdlib>
#include <sstream>

#include "media_fixture.h"
#include "platform/system/process.h"

namespace media_test {

namespace {

// Runs a program under `timeout` and returns what it printed.
std::string RunLimited(const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"timeout", "120"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  platform::ProcessOptions options;
  options.captureOutput = true;
  auto process = platform::Process::Start("timeout", arguments, options);
  if (!process) return {};
  std::string output;
  char buffer[4096];
  // All output is read before waiting, so a full pipe cannot block the child; reading stops when
  // ReadOutput returns 0 or less.
  for (long n; (n = process->ReadOutput(buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  process->Wait(-1);
  return output;
}

std::string Unquote(std::string value) {
  // Strips one pair of surrounding double quotes; a lone quote stays.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::map<std::string, std::string> Probe(const std::string& path, const std::vector<std::string>& extra) {
  // -count_frames makes ffprobe decode streams to count frames; "flat" prints one key=value line
  // per field.
  std::vector<std::string> command = {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                                      "-of", "flat"};
  command.insert(command.end(), extra.begin(), extra.end());
  command.push_back(path);
  std::map<std::string, std::string> values;
  std::istringstream lines(RunLimited(command));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    // Lines without '=' are skipped. The split is at the first '=', and a repeated key keeps its
    // last value.
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = Unquote(line.substr(equals + 1));
  }
  return values;
}

std::vector<PacketInfo> ProbePackets(const std::string& path) {
  std::vector<PacketInfo> packets;
  std::istringstream lines(RunLimited({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts_time,flags",
                                       "-of", "csv=p=0", path}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string stream, time, flags;
    // A line needs at least stream and time; flags may be missing.
    if (!std::getline(fields, stream, ',') || !std::getline(fields, time, ',')) continue;
    std::getline(fields, flags, ',');
    // A line "1,0.100000,K_" gives stream 1, time 0.1 and key true; a field atoi or atof cannot
    // parse gives 0.
    packets.push_back({std::atoi(stream.c_str()), std::atof(time.c_str()), flags.find('K') != std::string::npos});
  }
  return packets;
}

}  // namespace media_test
