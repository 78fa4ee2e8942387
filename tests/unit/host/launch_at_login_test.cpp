// SPDX-License-Identifier: GPL-3.0-or-later
// The login-item switch and the job list that says whether the helper is registered;
// the window blur, the other system operation.

#include <gtest/gtest.h>

#include "host/brackwell_system_utils.h"
#include "host_platform.h"
#include "platform/sim/widgets.h"

namespace brackwell {
namespace {

// Checks how BrackwellSystemUtils reads and changes the login item, using the simulated service
// manager of a HostPlatform. The reading tests hand it a job list built from property-list values
// and compare the single yes or no that comes back. The switching tests look at the calls the
// service manager recorded and at the system log, which gets a line only when a change is refused.
// The identifier here ties both halves together: it is the label searched for and the name passed
// in each call.
const std::string kHelper = BRACKWELL_HELPER_IDENTIFIER;

// Without an onDemand value the key is left out altogether, which is a different case from a false
// one. The value may be of another type than boolean, so that the rows can try numbers and text.
plist::Value job(plist::Value label, std::optional<plist::Value> onDemand) {
  plist::Dictionary entry;
  entry.emplace("Label", std::move(label));
  if (onDemand) entry.emplace("OnDemand", std::move(*onDemand));
  entry.emplace("ProgramArguments", plist::Array{plist::Value("/usr/bin/true")});
  return plist::Value(std::move(entry));
}

std::string upperCase(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct JobsCase {
  const char* name;
  // Absent means that the list could not be read, as opposed to a list without entries.
  std::optional<plist::Array> jobs;
  bool registered;
};

class LaunchOnLogin : public testing::TestWithParam<JobsCase> {};

TEST_P(LaunchOnLogin, AnswersTheOnDemandOfTheFirstJobLabelledExactlyWithTheHelper) {
  test::HostPlatform host;
  host.services.setJobs(GetParam().jobs);
  EXPECT_EQ(BrackwellSystemUtils(host.platform).launchOnLogin(), GetParam().registered);
}

// A number counts by being non-zero, but the text "YES" does not count as true. In
// first_match_wins the false of the first entry decides although a true one follows. The
// label_other_case row works only while the helper identifier contains a lower-case letter;
// otherwise upperCase would return the same label.
INSTANTIATE_TEST_SUITE_P(
    JobLists, LaunchOnLogin,
    testing::Values(
        JobsCase{"unreadable_list", std::nullopt, false},
        JobsCase{"empty_list", plist::Array{}, false},
        JobsCase{"no_helper_job", plist::Array{job("com.example.agent", true)}, false},
        JobsCase{"on_demand_true", plist::Array{job("com.example.agent", false), job(kHelper, true)}, true},
        JobsCase{"on_demand_false", plist::Array{job(kHelper, false)}, false},
        JobsCase{"on_demand_missing", plist::Array{job(kHelper, std::nullopt)}, false},
        JobsCase{"on_demand_number", plist::Array{job(kHelper, 1)}, true},
        JobsCase{"on_demand_zero", plist::Array{job(kHelper, 0)}, false},
        JobsCase{"on_demand_text", plist::Array{job(kHelper, "YES")}, false},
        JobsCase{"label_other_case", plist::Array{job(upperCase(kHelper), true)}, false},
        JobsCase{"label_containing", plist::Array{job("x." + kHelper + ".extra", true), job(kHelper + " ", true)}, false},
        JobsCase{"label_not_text", plist::Array{job(42, true)}, false},
        JobsCase{"first_match_wins", plist::Array{job(kHelper, false), job(kHelper, true)}, false},
        JobsCase{"entries_that_are_not_jobs", plist::Array{plist::Value("junk"), plist::Value(7), job(kHelper, true)},
                 true}),
    [](const testing::TestParamInfo<JobsCase>& row) { return std::string(row.param.name); });

TEST(LoginItem, EachSwitchGoesToTheServiceManagerAndTheLastOneStands) {
  test::HostPlatform host;
  BrackwellSystemUtils(host.platform).setLaunchOnLogin(true);
  EXPECT_TRUE(BrackwellSystemUtils(host.platform).launchOnLogin());
  BrackwellSystemUtils(host.platform).setLaunchOnLogin(false);
  EXPECT_FALSE(BrackwellSystemUtils(host.platform).launchOnLogin());
  // Switching off again changes nothing, yet it must still reach the service manager: the expected
  // calls end with two equal entries.
  BrackwellSystemUtils(host.platform).setLaunchOnLogin(false);

  using Call = sim::ServiceManager::Call;
  EXPECT_EQ(host.services.calls(), (std::vector<Call>{{kHelper, true}, {kHelper, false}, {kHelper, false}}));
  EXPECT_TRUE(host.log.lines().empty());
}

TEST(LoginItem, ARefusalIsLoggedWithTheExactLineOfItsDirection) {
  test::HostPlatform host;
  host.services.setRefusing(true);

  BrackwellSystemUtils(host.platform).addLoginItem();
  EXPECT_EQ(host.log.lines(), std::vector<std::string>{"SMLoginItemSetEnabled(..., true) failed"});

  // Cleared between the steps so that each comparison sees only the line of its own direction.
  host.log.clear();
  BrackwellSystemUtils(host.platform).removeLoginItem();
  EXPECT_EQ(host.log.lines(), std::vector<std::string>{"SMLoginItemSetEnabled(..., false) failed"});

  host.log.clear();
  BrackwellSystemUtils(host.platform).setLaunchOnLogin(true);
  BrackwellSystemUtils(host.platform).setLaunchOnLogin(false);
  EXPECT_EQ(host.log.lines(), (std::vector<std::string>{"SMLoginItemSetEnabled(..., true) failed",
                                                         "SMLoginItemSetEnabled(..., false) failed"}));
  // One call from addLoginItem, one from removeLoginItem and two from setLaunchOnLogin: refused
  // calls are recorded too.
  EXPECT_EQ(host.services.calls().size(), 4u);
  EXPECT_FALSE(BrackwellSystemUtils(host.platform).launchOnLogin());
}

TEST(WindowBlur, MakesTheWindowTranslucentWhiteAndBlurred) {
  test::HostPlatform host;
  sim::Window window;
  BrackwellSystemUtils(host.platform).enableBlurForWindow(window);
  // A window that stayed opaque would not let the half-transparent background show what lies
  // behind it.
  EXPECT_FALSE(window.isOpaque());
  EXPECT_EQ(window.backgroundColor(), (Color{1.0, 0.5}));
  EXPECT_EQ(window.backgroundBlurRadius(), 20);
}

}  // namespace
}  // namespace brackwell
