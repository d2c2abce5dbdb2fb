#pragma once
// The record of one auto-tune: JSON for programs, and a self-contained HTML
// page for people (inline SVG charts: the power read against the code for
// each power setting with the target's tolerance drawn in, the frequency
// error against the pot with the allowance and the fitted curve). Everything
// that comes from outside (an instrument's *IDN?, file names, a port) is
// escaped on the page.

#include <string>

#include "autotune/AutotuneJob.h"
#include "autotune/TuningProfile.h"

namespace trelvik::autotune {

// What the job does not know: where and when, and through what.
struct ReportContext {
    std::string started;  // the local time the tune began, as text
    std::string version;  // the tool's
    std::string port;     // the radio's
    std::string powerResource;
    std::string powerProfile;
    std::string frequencyResource;
    std::string frequencyProfile;
    bool demo = false;
};

// One JSON object on one line (with a line end).
std::string ReportJson(const AutotuneResult& result, const TuningProfile& profile, const ReportContext& context);
std::string ReportHtml(const AutotuneResult& result, const TuningProfile& profile, const ReportContext& context);

// & < > " ' as entities: text from outside, safe in an element or an attribute.
std::string HtmlEscape(const std::string& text);

}  // namespace trelvik::autotune
