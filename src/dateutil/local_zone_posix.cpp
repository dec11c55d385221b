/*
 * Resolves a time zone abbreviation to its offset from UTC in seconds, judged by what the local
 * zone has used. The first lookup samples the zone's past and future into a list that later
 * lookups share. Each lookup then tests the entries of that name against the given wall time
 * before it settles for the name alone.
 */
#include "dateutil/local_zone.h"

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::dateutil {

namespace {

// Every (abbreviation, offset) the local zone has used, collected once by
// sampling localtime_r and read-only afterwards.

struct ZoneName {
  std::string name;
  int offset = 0;
};

std::vector<ZoneName> CollectLocalZones() {
  tzset();
  std::vector<ZoneName> zones;
  auto add = [&](time_t t) {
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_zone == nullptr) return;
    for (const auto& z : zones) {
      if (z.name == tm.tm_zone && z.offset == tm.tm_gmtoff) return;
    }
    zones.push_back({tm.tm_zone, static_cast<int>(tm.tm_gmtoff)});
  };
  // Mid-winter and mid-summer of every year the tz database describes well.
  using namespace std::chrono;
  for (int y = 1900; y <= 2040; ++y) {
    for (unsigned m : {1, 4, 7, 10}) {
      add(static_cast<time_t>(sys_seconds(sys_days(year(y) / month(m) / 15)).time_since_epoch().count()));
    }
  }
  return zones;
}

const std::vector<ZoneName>& LocalZones() {
  static const std::vector<ZoneName> zones = CollectLocalZones();
  return zones;
}

}  // namespace

bool LookupLocalName(std::string_view name, int64_t wall, int& offset) {
  const auto& zones = LocalZones();
  for (const auto& z : zones) {
    if (z.name != name) continue;
    // Assumes the entry's offset to get an instant, then asks whether the zone used this name at
    // that instant. With offset -18000, wall 0 gives t = 18000.
    time_t t = static_cast<time_t>(wall - z.offset);
    struct tm tm {};
    if (localtime_r(&t, &tm) != nullptr && tm.tm_zone != nullptr && name == tm.tm_zone) {
      offset = static_cast<int>(tm.tm_gmtoff);
      return true;
    }
  }
  // No entry was confirmed at this wall time, so the first one sampled under the name decides.
  for (const auto& z : zones) {
    if (z.name == name) {
      offset = z.offset;
      return true;
    }
  }
  return false;
}

}  // namespace quorvel::dateutil
