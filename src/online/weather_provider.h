// Weather providers: services that exist today, fetched and rewritten into the weather
// document the skins read, so that everything above the buffer file stays as it was.
//
// A "city" entry is interval, location, display name, unit letter and, optionally, a fifth
// field naming its provider. Without that field the root value "WeatherProvider" chooses:
// "legacy" (the default: the document server of "WeatherServer", location = its code),
// "open-meteo" or "met-norway". For the last two the location is latitude and longitude
// separated by ";" ("52.52;13.41"), optionally followed by ";" and the location's time zone
// (a tzdata name or a zone index of the "time" section's table) for the services that give
// times in UTC only; without it the device's zone is taken. "WeatherProviderURL" replaces
// the service's base URL (for mirrors and tests) and "WeatherUserAgent" the User-Agent the
// requests identify themselves with.
//
// The document a provider writes holds every current-conditions key and the 45-token
// forecast list in the units the document always had (whole degrees Fahrenheit, inches of
// mercury, miles per hour, miles), with the condition codes and icon numbers of
// weather_conditions.h; "swCity" is the entry's display name. The readers never throw and do
// bounded work: the answer is capped in size and nesting depth before it is parsed.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "online/download.h"
#include "online/online_state.h"
#include "online/weather_conditions.h"
#include "platform/time.h"
#include "platform/timezones.h"

namespace bl {

// Root values of the providers.
inline constexpr std::wstring_view kWeatherProviderValue = L"WeatherProvider";
inline constexpr std::wstring_view kWeatherProviderUrlValue = L"WeatherProviderURL";
inline constexpr std::wstring_view kWeatherUserAgentValue = L"WeatherUserAgent";
// The User-Agent without the setting: MET Norway refuses anonymous requests.
inline constexpr const char* kDefaultWeatherUserAgent =
    "Brightleaf/0.1 weather panel (set WeatherUserAgent to your contact)";

// A service's answer is kept up to this size (larger ones are cut and then fail to read), and
// its JSON may nest this deep.
inline constexpr std::size_t kWeatherAnswerCapBytes = 1u << 20;
inline constexpr int kWeatherJsonDepth = 32;
// Days of the forecast list.
inline constexpr int kForecastDays = 5;
// Characters of the display name the document keeps.
inline constexpr std::size_t kPlaceNameChars = 200;

enum class WeatherProviderKind { Legacy, OpenMeteo, MetNorway };

// Where a provider's location is.
struct WeatherLocation {
  double latitude = 0.0;
  double longitude = 0.0;
  std::string zone;  // tzdata name or zone index; "" = the device's zone
};

// A local calendar time of the location (year 0 = none).
struct LocalStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

// What a provider read from an answer, in the document's units. Every figure may be missing.
struct WeatherNow {
  std::optional<double> temperature;   // degrees Fahrenheit
  std::optional<double> feelsLike;     // degrees Fahrenheit
  std::optional<double> humidity;      // percent
  std::optional<double> pressure;      // hectopascal
  std::optional<double> windSpeed;     // miles per hour
  std::optional<double> windDirection; // degrees, from
  std::optional<double> visibility;    // miles
  std::optional<double> uvIndex;
  const WeatherCondition* condition = nullptr;
  DayPart part = DayPart::Day;
  LocalStamp updated;  // when the service's figures are for, local time
};

struct WeatherDay {
  LocalStamp date;  // year 0: the service had no such day
  const WeatherCondition* dayCondition = nullptr;
  const WeatherCondition* nightCondition = nullptr;
  std::optional<double> high;           // degrees Fahrenheit
  std::optional<double> low;            // degrees Fahrenheit
  std::optional<double> precipitation;  // chance, percent
};

struct WeatherReport {
  WeatherNow now;
  std::array<WeatherDay, kForecastDays> days;
};

// What a reader needs besides the answer: the time now and the location's zone.
struct WeatherReadContext {
  FILETIME nowUtc{};
  std::string zone;  // as WeatherLocation::zone
};

// One provider: its name, its public base URL, the request for a location and the reader of
// its answer (false with a one-line reason when the answer is not a forecast it can read).
// A provider that asks for conditional requests is not asked again before the Expires of the
// answer the buffer holds, and then with If-Modified-Since and that answer's Last-Modified
// (both kept beside the buffer as buffer path + ".modified").
enum class ConditionalRequests { No, Yes };
struct WeatherProvider {
  WeatherProviderKind kind;
  std::wstring_view name;
  std::string_view defaultBaseUrl;
  ConditionalRequests conditional;
  std::string (*RequestUrl)(std::string_view baseUrl, const WeatherLocation& location);
  bool (*ReadAnswer)(std::string_view body, const WeatherReadContext& context,
                     WeatherReport& report, std::string& reason);
};

// The provider of a name ("legacy", "open-meteo", "met-norway"); null for any other.
const WeatherProvider* FindWeatherProvider(std::wstring_view name);

// The provider name of a "city" entry: its fifth field when given, else the root value
// "WeatherProvider", else "legacy".
std::wstring WeatherProviderNameOf(ConfigStore& config, std::wstring_view fifthField);

// "lat;lon" or "lat;lon;zone": latitude -90..90, longitude -180..180, plain decimals.
std::optional<WeatherLocation> ParseWeatherLocation(std::wstring_view field);

// A coordinate as a request carries it: at most 4 decimals, no trailing zeros.
std::string CoordinateText(double value);

// A weather source of a provider other than the legacy one, as the buffer loader fetches it.
struct WeatherSource {
  const WeatherProvider* provider = nullptr;  // null: the entry names no known provider
  std::wstring providerName;                  // as configured
  std::optional<WeatherLocation> location;    // nullopt: the location field does not parse
  std::wstring placeName;
  std::string userAgent;
};

// The source and request URL of a "city" entry's fields (location, display name, fifth field)
// for a non-legacy provider. The URL is "" when the location does not parse or the provider is
// unknown (the fetch then fails with that reason).
WeatherSource ReadWeatherSource(ConfigStore& config, std::wstring_view providerName,
                                std::wstring_view location, std::wstring_view placeName,
                                std::wstring& url);

// The weather document of a report (UTF-8 text, one key a line).
std::string WriteWeatherDocument(const WeatherReport& report, std::wstring_view placeName);

// Fetches the source's URL over the download layer (connection, probe, caps, time-outs and
// proxy as DownloadDocument), reads the answer and stores the document at bufferPath. Any
// failure (no answer, a status other than 2xx, an answer that does not read) is appended to the
// debug log with its reason and leaves the old buffer as it was. A "not modified" answer to a
// conditional request leaves it too, and is no failure; so is a buffer whose answer has not
// expired yet, for which nothing is asked (notExpired).
DownloadResult FetchWeatherDocument(const OnlineDevice& device, const WeatherSource& source,
                                    std::wstring_view url, std::wstring_view bufferPath);

// Helpers the readers share.
// The local time of a universal time in a zone ("" = the device's); nullopt when it does not
// convert. The zone's rules are read once per year asked.
class ZoneClock {
 public:
  explicit ZoneClock(std::string zone);
  std::optional<FILETIME> LocalOf(const FILETIME& universal);

 private:
  std::string zone_;
  int year_ = 0;  // the year whose rules `rules_` holds; 0 = none read yet
  std::optional<TIME_ZONE_INFORMATION> rules_;
};

// "YYYY-MM-DDTHH:MM[:SS[.fff]][Z|+00:00]" as a universal FILETIME (the zone suffix must be UTC
// or absent); nullopt otherwise.
std::optional<FILETIME> ParseUtcTimestamp(std::string_view text);
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM..." as a local stamp (only the fields given); year 0 when
// it does not parse.
LocalStamp ParseLocalStamp(std::string_view text);
// The local stamp of a local FILETIME.
LocalStamp StampOf(const FILETIME& local);
// Day number (days since 1970-01-01) of a stamp's date.
std::int64_t DayNumberOf(const LocalStamp& stamp);
LocalStamp StampOfDayNumber(std::int64_t days);

// Unit conversions into the document's units.
double CelsiusToFahrenheit(double celsius);
double MetresPerSecondToMph(double speed);
// The felt temperature where a service gives none: the wind chill at 50 °F and below with wind
// above 3 mph, the heat index from 80 °F with a humidity, else the temperature.
double FeltTemperature(double fahrenheit, std::optional<double> windMph,
                       std::optional<double> humidity);

}  // namespace bl
