#pragma once

#include "tester/ConnectionCheck.h"

#include <string>
#include <vector>

// The tester window's stand-in: notes what the test showed, in order.
struct RecordingTesterView : zul::tester::TesterView {
    void setTitle(const std::string& title) override { events.push_back("title:" + title); }
    void showOutcome(zul::tester::Outcome outcome) override
    {
        events.push_back(outcome == zul::tester::Outcome::Ok ? "OK" : "ERRO");
    }
    void pump() override { events.push_back("pump"); }

    std::vector<std::string> events;
};
