#include "history/history_record.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "platform/text.h"

namespace lumo {

namespace {

// job text / outcome text as stored (never translated: other stations read them)
// job                  text
const std::pair<HistoryJob, const char*> kJobRows[] = {
    {HistoryJob::Read, "read"},         {HistoryJob::Write, "write"}, {HistoryJob::Flash, "flash"},
    {HistoryJob::SelfTest, "selftest"}, {HistoryJob::Line, "line"},
};
// outcome                         text
const std::pair<HistoryOutcome, const char*> kOutcomeRows[] = {
    {HistoryOutcome::Done, "done"},
    {HistoryOutcome::Failed, "failed"},
    {HistoryOutcome::DeviceLost, "device lost"},
    {HistoryOutcome::Cancelled, "cancelled"},
};

bool ReadRandom(uint8_t* bytes, size_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, bytes + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return got == n;
}

bool AllDigits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// A number of a few digits (AllDigits checked them).
int Number(const std::string& text, size_t from, size_t count) {
  int64_t value = 0;
  ReadInteger(std::string_view(text).substr(from, count), value);
  return static_cast<int>(value);
}

}  // namespace

const char* JobText(HistoryJob job) {
  switch (job) {
    case HistoryJob::Read:
      return "read";
    case HistoryJob::Write:
      return "write";
    case HistoryJob::Flash:
      return "flash";
    case HistoryJob::SelfTest:
      return "selftest";
    case HistoryJob::Line:
      return "line";
  }
  return "?";
}

const char* OutcomeText(HistoryOutcome outcome) {
  switch (outcome) {
    case HistoryOutcome::Done:
      return "done";
    case HistoryOutcome::Failed:
      return "failed";
    case HistoryOutcome::DeviceLost:
      return "device lost";
    case HistoryOutcome::Cancelled:
      return "cancelled";
  }
  return "?";
}

std::optional<HistoryJob> JobFromText(const std::string& text) {
  for (const auto& [job, name] : kJobRows)
    if (text == name) return job;
  return std::nullopt;
}

std::optional<HistoryOutcome> OutcomeFromText(const std::string& text) {
  for (const auto& [outcome, name] : kOutcomeRows)
    if (text == name) return outcome;
  return std::nullopt;
}

std::string NewRecordId() {
  uint8_t bytes[16];
  if (!ReadRandom(bytes, sizeof bytes)) {
    // No random source: time, process and a counter still make a key no other record has.
    std::random_device device;
    std::mt19937_64 generator(
        device() ^ static_cast<uint64_t>(getpid()) ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string UtcTimeText() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string SerialFromIdentity(const std::string& identity) {
  // "... SN 004711", "S/N: 4711", "sn004711": the letters, optional ':' or spaces, then the
  // serial itself (letters, digits, '-'), standing as a word of its own.
  for (size_t i = 0; i + 1 < identity.size(); ++i) {
    if (i > 0 && std::isalnum(static_cast<unsigned char>(identity[i - 1]))) continue;
    size_t p = i;
    auto upper = [&](size_t k) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(identity[k])));
    };
    if (upper(p) != 'S') continue;
    ++p;
    if (p < identity.size() && identity[p] == '/') ++p;
    if (p >= identity.size() || upper(p) != 'N') continue;
    ++p;
    if (p < identity.size() && std::isalpha(static_cast<unsigned char>(identity[p]))) continue;
    while (p < identity.size() && (identity[p] == ' ' || identity[p] == ':' || identity[p] == '.'))
      ++p;
    size_t start = p;
    while (p < identity.size() &&
           (std::isalnum(static_cast<unsigned char>(identity[p])) || identity[p] == '-'))
      ++p;
    if (p > start) return identity.substr(start, p - start);
  }
  return "";
}

std::string StationName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string OperatorName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : std::to_string(geteuid());
}

void StampRecord(HistoryRecord& record, const std::string& programVersion) {
  if (record.id.empty()) record.id = NewRecordId();
  if (record.timeUtc.empty()) record.timeUtc = UtcTimeText();
  record.station = StationName();
  record.operatorName = OperatorName();
  record.programVersion = programVersion;
  record.serial = SerialFromIdentity(record.identity);
}

std::string MaskedLocation(const std::string& location) {
  std::string text = location;
  // URI form: scheme://user:password@host...
  size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    size_t authority = scheme + 3;
    size_t end = text.find_first_of("/?#", authority);
    size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= authority) {
      size_t colon = text.find(':', authority);
      if (colon != std::string::npos && colon < at)
        text = text.substr(0, colon + 1) + "***" + text.substr(at);
    }
  }
  // password=... as a query parameter or a keyword/value pair
  for (size_t from = 0;;) {
    size_t key = text.find("password=", from);
    if (key == std::string::npos) break;
    size_t value = key + 9;
    size_t end = text.find_first_of("& ", value);
    if (end == std::string::npos) end = text.size();
    text = text.substr(0, value) + "***" + text.substr(end);
    from = value + 3;
  }
  return text;
}

std::optional<std::string> ParseHistoryDate(const std::string& text, bool endOfRange) {
  // YYYY-MM-DD
  if (text.size() < 10 || !AllDigits(text, 0, 4) || text[4] != '-' || !AllDigits(text, 5, 2) ||
      text[7] != '-' || !AllDigits(text, 8, 2))
    return std::nullopt;
  int month = Number(text, 5, 2), day = Number(text, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::string date = text.substr(0, 10);
  if (text.size() == 10) return date + (endOfRange ? " 23:59:59.999" : " 00:00:00.000");
  if ((text[10] != ' ' && text[10] != 'T') || !AllDigits(text, 11, 2) || text.size() < 16 ||
      text[13] != ':' || !AllDigits(text, 14, 2))
    return std::nullopt;
  int hour = Number(text, 11, 2), minute = Number(text, 14, 2), second = 0;
  size_t end = 16;
  if (text.size() > 16) {
    if (text[16] != ':' || !AllDigits(text, 17, 2)) return std::nullopt;
    second = Number(text, 17, 2);
    end = 19;
  }
  if (text.size() != end || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  char out[64];
  std::snprintf(out, sizeof out, "%s %02d:%02d:%02d.%s", date.c_str(), hour, minute, second,
                endOfRange ? "999" : "000");
  return std::string(out);
}

std::string NamedValuesText(const std::vector<std::pair<std::string, std::string>>& values) {
  auto escape = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '=') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string text;
  for (const auto& [name, value] : values) text += escape(name) + "=" + escape(value) + "\n";
  return text;
}

std::vector<std::pair<std::string, std::string>> NamedValuesFromText(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> values;
  const size_t n = text.size() < kHistoryTextLimit ? text.size() : kHistoryTextLimit;
  std::string name, value;
  bool inValue = false, sawEquals = false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    std::string& into = inValue ? value : name;
    if (c == '\\' && i + 1 < n) {
      char next = text[++i];
      into += next == 'n' ? '\n' : next;
    } else if (c == '=' && !inValue) {
      inValue = sawEquals = true;
    } else if (c == '\n') {
      if (sawEquals) values.emplace_back(name, value);
      name.clear();
      value.clear();
      inValue = sawEquals = false;
    } else {
      into += c;
    }
  }
  if (sawEquals) values.emplace_back(name, value);
  return values;
}

}  // namespace lumo
