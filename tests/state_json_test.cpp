// The state as JSON: numbers that scripts reading it take as they are.
#include <gtest/gtest.h>

#include <string>

#include "app/state_json.h"
#include "world_fixture.h"

namespace {

TEST(StateJson, WholeNumbersAsDigitsAndTheRestInTheirShortestForm) {
    struct Case {
        double rot;
        const char* text;
    };
    const Case cases[] = {
        {100000, "\"rot\":100000,"},
        {-250000, "\"rot\":-250000,"},
        {9007199254740992.0, "\"rot\":9007199254740992,"},  // 2^53, the last whole number every double holds
        {18014398509481984.0, "\"rot\":18014398509481984,"},  // beyond it, whichever form is shortest
        {1e300, "\"rot\":1e+300,"},
        {0.1, "\"rot\":0.1,"},
        {2.5e-7, "\"rot\":2.5e-07,"},
        {-0.0, "\"rot\":-0,"},
        {1234567.5, "\"rot\":1234567.5,"},
    };
    control::World w = testing_support::make_world(1, 64, 48);
    for (const Case& c : cases) {
        w.g.rot = c.rot;
        std::string json = app::state_json(w, 100000);
        EXPECT_NE(json.find(c.text), std::string::npos) << c.text << " in " << json.substr(0, 400);
    }
    EXPECT_EQ(app::state_json(w, 100000).rfind("{\"step\":100000,", 0), 0u) << "the step count after 100,000 steps";
}

}  // namespace
