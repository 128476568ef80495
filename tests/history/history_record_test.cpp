#include <gtest/gtest.h>

#include "history/history_record.h"
#include "history/history_store.h"

namespace lumo {
namespace {

TEST(HistoryRecordTest, SerialFromIdentity) {
  auto check = [](const char* identity, const char* serial) {
    EXPECT_EQ(SerialFromIdentity(identity), serial) << identity;
  };
  check("TG5 Lichtgitter SN 004711", "004711");
  check("TG5 S/N: 12-34 rest", "12-34");
  check("Jovix sn004712", "004712");
  check("SNAKE 1234", "");       // a word that starts with the letters
  check("ASN 55", "");           // the letters inside a word
  check("TG5 Lichtgitter", "");  // none
  check("SN", "");
  check("", "");
}

TEST(HistoryRecordTest, MaskedLocationHidesEveryPassword) {
  auto check = [](const char* location, const char* shown) {
    EXPECT_EQ(MaskedLocation(location), shown) << location;
  };
  check("postgresql://lumo:geheim@db.hall:5432/history",
        "postgresql://lumo:***@db.hall:5432/history");
  check("postgresql://lumo:p@ss@db/h", "postgresql://lumo:***@db/h");
  check("postgresql://db/h?user=x&password=geheim&sslmode=require",
        "postgresql://db/h?user=x&password=***&sslmode=require");
  check("postgresql://lumo@db/h", "postgresql://lumo@db/h");
  check("/home/u/history.sqlite", "/home/u/history.sqlite");
}

TEST(HistoryRecordTest, DatesForRanges) {
  auto check = [](const char* text, bool end, const char* stored) {
    auto parsed = ParseHistoryDate(text, end);
    if (stored == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << text;
      EXPECT_EQ(*parsed, stored);
    }
  };
  check("2026-12-08", false, "2026-12-08 00:00:00.000");
  check("2026-12-08", true, "2026-12-08 23:59:59.999");
  check("2026-12-08 10:05", false, "2026-12-08 10:05:00.000");
  check("2026-12-08T10:05:07", true, "2026-12-08 10:05:07.999");
  check("2026-13-08", false, nullptr);
  check("2026-12-08 24:00", false, nullptr);
  check("2026-12-08 10:05:07x", false, nullptr);
  check("08.12.2026", false, nullptr);
  check("", false, nullptr);
}

TEST(HistoryRecordTest, NamedValuesRoundTrip) {
  std::vector<std::pair<std::string, std::string>> values = {
      {"Strom", "12"}, {"a=b", "x\ny"}, {"back\\slash", "="}, {"", ""}, {"Größe", "ä"}};
  EXPECT_EQ(NamedValuesFromText(NamedValuesText(values)), values);
  // Lines without '=' are left out; a last line without its end is kept.
  auto read = NamedValuesFromText("junk\na=1\nb=2");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].second, "2");
}

TEST(HistoryRecordTest, LocationKinds) {
  EXPECT_EQ(ParseHistoryLocation(" OFF ").kind, HistoryLocation::Kind::Off);
  EXPECT_EQ(ParseHistoryLocation("postgresql://h/d").kind, HistoryLocation::Kind::Postgres);
  EXPECT_EQ(ParseHistoryLocation("Postgres://h/d").kind, HistoryLocation::Kind::Postgres);
  auto file = ParseHistoryLocation("/tmp/x.sqlite");
  EXPECT_EQ(file.kind, HistoryLocation::Kind::SqliteFile);
  EXPECT_EQ(file.target, "/tmp/x.sqlite");
  setenv("XDG_DATA_HOME", "/data/me", 1);
  EXPECT_EQ(ParseHistoryLocation("").target, "/data/me/lumokonf/history.sqlite");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(DefaultHistoryFile(), "/home/me/.local/share/lumokonf/history.sqlite");
  // Two servers never share a queue; the password plays no part in its name.
  EXPECT_NE(DefaultQueueFile("postgresql://a/h"), DefaultQueueFile("postgresql://b/h"));
  EXPECT_EQ(DefaultQueueFile("postgresql://u:one@a/h"), DefaultQueueFile("postgresql://u:two@a/h"));
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace lumo
