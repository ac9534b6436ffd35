/*
 * Turns points in time into text through ICU, in a locale taken from the caller or from the
 * environment. Formats by skeleton are cached per thread and clock formats per zone under a lock,
 * while the relative form builds its formatter on each call. The formatters return an empty string
 * when ICU reports a failure. Times arrive in seconds and are multiplied by 1000, because ICU
 * counts milliseconds.
 */
#include "Platform/Text/DateFormat.hpp"

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel::platform::text {

namespace {

// A name that passes holds only ASCII letters, digits, '_' and '-', so it has no embedded null and
// can go to ICU as a C string.
bool isDateLocaleName(std::string_view name) noexcept {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

} // namespace

std::string dateLocaleName(const std::function<const char*(const char* name)>& environmentValue) {
    std::string_view value;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* found = environmentValue(variable);
        // The first variable with a value decides, even if that value is unusable: LC_ALL=C with
        // LANG=de_DE gives the default locale, not de_DE.
        if (found != nullptr && *found != '\0') {
            value = found;
            break;
        }
    }
    // Without '.' or '@' the search gives npos and the whole value stays. "C.UTF-8" is cut to "C"
    // and so falls to the default below.
    value = value.substr(0, value.find_first_of(".@"));
    // The C locale names no language, and ICU's root writes dates no person
    // reads ("2027 M01 1", "-58 s"): such a desktop gets the product's own
    // locale.
    return value == "C" || value == "POSIX" || !isDateLocaleName(value) ? std::string(defaultDateLocaleName)
                                                                        : std::string(value);
}

const std::string& processDateLocaleName() {
    // Initialised once, also when threads race for it; later changes to the environment are not
    // seen.
    static const std::string name =
        dateLocaleName([](const char* variable) { return std::getenv(variable); });
    return name;
}

namespace {

// Building a pattern generator and a format costs ICU far more than writing
// a date with them (a screen of list rows writes dozens), so each thread
// keeps the formats it built, by locale and skeleton. A format is not safe
// to share between threads; the few skeletons and locales a program uses
// keep the table small.
icu::SimpleDateFormat* cachedFormat(std::string_view skeleton, std::string_view localeName) {
    // The table owns the formats. A returned pointer is good only on this thread, and only until a
    // later call clears the table, so use it at once and do not keep it.
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
    std::string key;
    key.reserve(localeName.size() + 1 + skeleton.size());
    // The separator keeps locale "en" with skeleton "yM" apart from "eny" with "M".
    key.append(localeName).append(1, '\n').append(skeleton);
    if (const auto found = formats.find(key); found != formats.end()) {
        return found->second.get();
    }
    const icu::Locale locale =
        isDateLocaleName(localeName) ? icu::Locale(std::string(localeName).c_str()) : icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) {
        return nullptr;
    }
    // The skeleton names only the fields wanted; the generator picks their order and punctuation
    // for the locale.
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                      skeleton.data(), static_cast<int32_t>(skeleton.size()))),
                                  status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    constexpr std::size_t kept = 32;
    // A new pair that finds 32 formats kept drops them all and starts over. The format just built
    // is still outside the table, so it survives the clearing.
    if (formats.size() >= kept) {
        formats.clear();
    }
    return formats.emplace(std::move(key), std::move(format)).first->second.get();
}

} // namespace

std::string formatDate(double secondsSince1970, std::string_view skeleton, std::string_view localeName) {
    auto* format = cachedFormat(skeleton, localeName);
    if (format == nullptr) {
        return {};
    }
    icu::UnicodeString written;
    format->format(secondsSince1970 * 1000.0, written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

std::string formatDate(double secondsSince1970, std::string_view skeleton) {
    return formatDate(secondsSince1970, skeleton, processDateLocaleName());
}

std::string formatRelativeDate(double secondsSince1970, double nowSecondsSince1970,
                               std::string_view localeName) {
    const icu::Locale locale =
        isDateLocaleName(localeName) ? icu::Locale(std::string(localeName).c_str()) : icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    if (U_FAILURE(status)) {
        return {};
    }
    // The largest unit that the distance fills at least once, counted in
    // whole units towards zero.
    const double offset = secondsSince1970 - nowSecondsSince1970;
    const double distance = std::fabs(offset);
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Must run from largest to smallest, since the first unit that fits wins. Months count 30 days
    // and years 365, so 364 days gives 12 months, not a year.
    static constexpr Unit units[] = {
        {365.0 * 86'400, UDAT_REL_UNIT_YEAR}, {30.0 * 86'400, UDAT_REL_UNIT_MONTH},
        {7.0 * 86'400, UDAT_REL_UNIT_WEEK},   {86'400, UDAT_REL_UNIT_DAY},
        {3'600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};
    Unit chosen{1, UDAT_REL_UNIT_SECOND};
    for (const auto& unit : units) {
        if (distance >= unit.seconds) {
            chosen = unit;
            break;
        }
    }
    // 5400 seconds ago picks the hour: -5400 / 3600 is -1.5, cut to -1. A unit from the table is
    // filled at least once, so zero arises only from the seconds fallback.
    const double count = std::trunc(offset / chosen.seconds);
    icu::UnicodeString written;
    if (count == 0) {
        // Under a second either way.
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, written, status);
    } else {
        // The numeric form keeps the number, as in "1 day ago", where ICU's other form may say
        // "yesterday".
        formatter.formatNumeric(count, chosen.unit, written, status);
    }
    if (U_FAILURE(status)) {
        return {};
    }
    std::string result;
    written.toUTF8String(result);
    return result;
}

std::string formatRelativeDate(double secondsSince1970, double nowSecondsSince1970) {
    return formatRelativeDate(secondsSince1970, nowSecondsSince1970, processDateLocaleName());
}

} // namespace quorvel::platform::text

namespace quorvel::platform::text {

std::string processTimeZoneIdentifier() {
    // ICU hands over a zone the caller owns, hence the unique_ptr.
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString identifier;
    if (zone != nullptr) {
        zone->getID(identifier);
    }
    std::string text;
    identifier.toUTF8String(text);
    return text.empty() ? std::string("UTC") : text;
}

std::string formatTimeOfDay(double secondsSince1970, std::string_view timeZoneIdentifier) {
    // One format per zone for the life of the process, shared by threads
    // under the lock: building one costs far more than writing with it.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
    // Held to the end of the function, so the write with the shared format is covered as well as
    // the lookup.
    const std::lock_guard guard(lock);
    auto found = formats.find(timeZoneIdentifier);
    if (found == formats.end()) {
        UErrorCode status = U_ZERO_ERROR;
        // A fixed locale keeps the digits and the clock the same whatever the desktop's locale is.
        auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("HH:mm"),
                                                              icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) {
            return {};
        }
        // The format takes ownership of the zone, so nothing here deletes it.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(timeZoneIdentifier.data(), static_cast<int32_t>(timeZoneIdentifier.size())))));
        found = formats.emplace(std::string(timeZoneIdentifier), std::move(format)).first;
    }
    icu::UnicodeString written;
    found->second->format(secondsSince1970 * 1000.0, written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

} // namespace quorvel::platform::text
