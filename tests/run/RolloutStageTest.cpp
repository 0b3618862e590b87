// A release's stages on a simulated fleet of 10,000 installation ids: the share of sites a stage
// has reached follows its window, each site keeps its place from run to run and across a restart
// of the program, [Etapas] Cautela and Grupo move a site as the admin's guide says, and what the
// stages hold of a selection (a far-behind site, a pause, a critical stage, a person's choice).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "updater/run/RolloutStage.h"
#include "updater/run/RunReport.h"

namespace zul {
namespace {

using test::TempDir;
using test::writeFile;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kStart = 1800000000; // 2027-01-15T08:00:00Z
constexpr std::int64_t kWindow = 72 * kHour;

// 10,000 ids of the form the report-back makes (32 lowercase hex digits), the same on every run
// of the test.
std::vector<std::string> fleetIds()
{
    std::mt19937_64 random(20270102);
    std::vector<std::string> ids;
    for (int i = 0; i < 10000; ++i) {
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
            static_cast<unsigned long long>(random()));
        ids.emplace_back(text);
    }
    return ids;
}

ReleaseStage stage(std::int32_t above, std::int32_t upTo)
{
    ReleaseStage s;
    s.above = above;
    s.upTo = upTo;
    s.start = kStart;
    s.seconds = kWindow;
    return s;
}

#ifndef ZUL_RUN_CHILD
#error "ZUL_RUN_CHILD must name the built run_child"
#endif

// The score that another process, the program started afresh as its next run is, reads from the
// folder's file (run_child score); -1 when it finds no id, -2 when it says nothing.
double scoreInAnotherProcess(const std::string& dir)
{
    const TempDir output;
    test::ChildProcess reader({ ZUL_RUN_CHILD, { "score", dir }, {}, {}, output / "score" });
    EXPECT_TRUE(reader.waitForExit(std::chrono::seconds(60)));
    EXPECT_TRUE(reader.exited() && reader.exitCode() == 0);
    const std::string said = test::readFile(output / "score");
    if (said.rfind("none", 0) == 0)
        return -1;
    if (said.size() < 16)
        return -2;
    const std::uint64_t bits = std::strtoull(said.substr(0, 16).c_str(), nullptr, 16);
    double score = 0;
    std::memcpy(&score, &bits, sizeof score);
    return score;
}

double shareOpen(const std::vector<std::string>& ids, const RolloutSettings& settings, double fraction)
{
    const ReleaseStage s = stage(100, 110);
    const auto now = kStart + static_cast<std::int64_t>(fraction * static_cast<double>(kWindow));
    int open = 0;
    for (const std::string& id : ids)
        open += stageOpen(s, rolloutPlace(installationScore(id), settings), now) ? 1 : 0;
    return open / static_cast<double>(ids.size());
}

TEST(RolloutStageTest, TheShareOfSitesReachedFollowsTheWindow)
{
    const std::vector<std::string> ids = fleetIds();
    const RolloutSettings own;
    EXPECT_EQ(shareOpen(ids, own, 0.0), 0.0) << "nobody before the window";
    for (const double fraction : { 0.25, 0.5, 0.75 }) {
        SCOPED_TRACE(fraction);
        EXPECT_NEAR(shareOpen(ids, own, fraction), fraction, 0.01);
    }
    EXPECT_EQ(shareOpen(ids, own, 1.0), 1.0) << "everybody once it has passed";

    // Cautela=0.5: nobody in the first half; the rest keep their order over the second half.
    RolloutSettings half;
    half.caution = 0.5;
    EXPECT_EQ(shareOpen(ids, half, 0.5), 0.0);
    EXPECT_NEAR(shareOpen(ids, half, 0.75), 0.5, 0.01);
    EXPECT_EQ(shareOpen(ids, half, 1.0), 1.0);
}

// The place comes from the id alone, through SHA-256: the value below is the one every build on
// every machine gives (a score that changed between versions would reshuffle the fleet).
TEST(RolloutStageTest, EachSiteKeepsItsScoreOverRunsAndRestarts)
{
    EXPECT_DOUBLE_EQ(installationScore("3f9c0d5e7a1b4c2d8e6f0a1b2c3d4e5f"), 0.6091479049184904);
    const std::vector<std::string> ids = fleetIds();
    std::vector<double> first;
    first.reserve(ids.size());
    for (const std::string& id : ids) {
        const double score = installationScore(id);
        ASSERT_GE(score, 0.0);
        ASSERT_LT(score, 1.0);
        first.push_back(score);
    }
    for (int run = 1; run < 100; ++run) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(installationScore(ids[i]), first[i]) << ids[i] << " on run " << run;
    }

    // A program folder's id made by one process and read by another, from the file.
    for (int site = 0; site < 20; ++site) {
        SCOPED_TRACE(site);
        const TempDir folder;
        const std::string dir = folder.path().string() + "/";
        const double here = installationScore(installationId(dir));
        EXPECT_EQ(scoreInAnotherProcess(dir), here);
        EXPECT_EQ(installationScore(installationId(dir)), here) << "the next run of this process";
    }
}

TEST(RolloutStageTest, CautelaAndGrupoMoveASite)
{
    using Group = RolloutSettings::Group;
    const struct {
        const char* what;
        double caution;
        Group group;
        double score;
        double place;
    } cases[] = {
        { "its own place", 0, Group::Own, 0.3, 0.3 },
        { "Cautela moves it later", 0.5, Group::Own, 0.3, 0.65 },
        { "Cautela=1 is with the last", 1, Group::Own, 0.3, 1 },
        { "Cautela never moves the last sooner", 0.5, Group::Own, 0.99, 0.995 },
        { "Grupo=primeiro wins over Cautela", 0.9, Group::First, 0.8, 0 },
        { "Grupo=ultimo wins over Cautela", 0, Group::Last, 0.1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RolloutSettings settings;
        settings.caution = c.caution;
        settings.group = c.group;
        EXPECT_NEAR(rolloutPlace(c.score, settings), c.place, 1e-12);
    }

    // The canary has the stage a second after it begins, not at its start; the last site only
    // once the whole window has passed.
    const ReleaseStage s = stage(100, 110);
    EXPECT_FALSE(stageOpen(s, 0, kStart));
    EXPECT_TRUE(stageOpen(s, 0, kStart + 1));
    EXPECT_FALSE(stageOpen(s, 1, kStart + kWindow - 1));
    EXPECT_TRUE(stageOpen(s, 1, kStart + kWindow));

    // [Etapas] as an admin writes it; a value not taken counts as unset, and says so.
    const TempDir dir;
    const struct {
        const char* lines;
        double caution;
        Group group;
        bool problem;
    } read[] = {
        { "Cautela=0.5", 0.5, Group::Own, false },
        { "Cautela= 0,25 \r\nGrupo=ULTIMO", 0.25, Group::Last, false },
        { "Grupo=\xFAltimo", 0, Group::Last, false }, // "último", as Files/Update.ini holds it (Windows-1252)
        { "Cautela=1", 1, Group::Own, false },
        { "Cautela=1.5", 0, Group::Own, true },
        { "Cautela=-0.1", 0, Group::Own, true },
        { "Cautela=meio", 0, Group::Own, true },
        { "Grupo=canario", 0, Group::Own, true },
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.lines);
        writeFile(dir / "Update.ini", std::string("[Etapas]\r\n") + c.lines + "\r\n");
        const RolloutSettings settings = RolloutSettings::read(IniFile(dir / "Update.ini"));
        EXPECT_DOUBLE_EQ(settings.caution, c.caution);
        EXPECT_EQ(settings.group, c.group);
        EXPECT_EQ(!settings.problems.empty(), c.problem);
    }
}

std::vector<std::int32_t> numbers(std::int32_t from, std::int32_t to)
{
    std::vector<std::int32_t> out;
    for (std::int32_t n = from; n <= to; ++n)
        out.push_back(n);
    return out;
}

// Two stages, 100 to 110 and 110 to 120, scripts beyond them unstaged; a site at place 0.5 halfway
// through the second window after the first has passed.
TEST(RolloutStageTest, StagesHoldEverythingAboveTheLowestCeilingNotOpen)
{
    std::vector<ReleaseStage> stages = { stage(100, 110), stage(110, 120) };
    stages[0].start = kStart - kWindow; // passed
    const std::int64_t early = kStart + kWindow / 4; // 0.25 < 0.5: the second is not open yet
    const std::int64_t opening = kStart + kWindow / 2;
    struct Case {
        const char* what;
        std::vector<ReleaseStage> stages;
        std::int64_t now;
        bool ignoreTime;
        std::size_t eligible;
        bool paused;
    };
    std::vector<ReleaseStage> paused = stages;
    paused[1].paused = true;
    std::vector<ReleaseStage> firstPaused = stages;
    firstPaused[0].paused = true;
    std::vector<ReleaseStage> critical = stages;
    critical[1].critical = true;
    std::vector<ReleaseStage> pausedCritical = paused;
    pausedCritical[1].critical = true;
    const Case cases[] = {
        { "far behind, held: every script up to the ceiling", stages, early, false, 51, false },
        { "its time has come: everything", stages, opening + 1, false, 66, false },
        { "a pause holds one whose time had come", paused, opening + 1, false, 51, true },
        { "a pause holds even when a person skips the phasing", paused, early, true, 51, true },
        { "a lower pause holds the higher stage too", firstPaused, opening + 1, false, 41, true },
        { "critical: at once", critical, early, false, 66, false },
        { "a pause wins over critical", pausedCritical, early, false, 51, true },
        { "a person skipping the phasing", stages, early, true, 66, false },
    };
    const std::vector<std::int32_t> selected = numbers(60, 125); // 50 scripts behind the ceiling 110
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RolloutDecision d = decideRollout(c.stages, 0.5, c.now, selected, c.ignoreTime);
        EXPECT_EQ(d.eligible, c.eligible);
        ASSERT_EQ(d.eligible + d.held.size(), selected.size());
        if (d.held.empty())
            continue;
        EXPECT_EQ(d.held.front().number, selected[c.eligible]);
        EXPECT_EQ(d.held.front().paused, c.paused);
        for (const HeldScript& h : d.held)
            EXPECT_EQ(h.paused, c.paused) << h.number << ": every script above a held one is held as it is";
        if (!c.paused) {
            EXPECT_EQ(d.held.front().until, opening);
        }
    }
}

} // namespace
} // namespace zul
