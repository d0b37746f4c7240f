#pragma once

#include <cstddef>
#include <map>
#include <string>

// The tokens an earlier report shows personalized with the settings of this digest: each
// serial's last line decides, so a token personalized and later failed is done no more.
inline constexpr std::size_t MAX_REPORT_READ_SIZE = std::size_t{256} * 1024 * 1024;

class CDoneTokens {
public:
    // False with the reason when the report cannot be read; a missing report has nothing done.
    bool Read(const std::string& path, const std::string& settingsDigest, std::string& problem);
    // When the serial was personalized with these settings, or empty.
    std::string DoneAt(const std::string& serial) const;
    // Lines that are not a whole report line, passed over.
    std::size_t Unreadable() const { return unreadable; }

private:
    std::map<std::string, std::string> doneAt;  // serial to time, for the tokens done
    std::size_t unreadable = 0;
};
