/*
 * Checks that mySwap exchanges strings of different lengths and contents in the caller's own
 * variables. The table of Pairs feeds both parameterized tests, which copy a Pair into locals,
 * swap those and compare them with the unchanged parameter. One string passed as both arguments
 * has its own test, since a Pair holds two separate objects.
 */
#include <gtest/gtest.h>

#include <string>

void mySwap(std::string& s1, std::string& s2);

namespace {

using namespace std::string_literals;

// Long enough to live on the heap, and varied so that a copy that drops,
// repeats or shifts characters shows.
std::string pattern(std::size_t n, char first)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // The offset stays within 0 to 22: from 'a', index 22 gives 'w' and index 23 starts again
        // at 'a'.
        s += static_cast<char>(first + static_cast<char>(i % 23));
    }
    return s;
}

struct Pair {
    const char* name;
    std::string first;
    std::string second;
};

class MySwap : public ::testing::TestWithParam<Pair> {};

TEST_P(MySwap, ExchangesTheCallersValues)
{
    std::string a = GetParam().first;
    std::string b = GetParam().second;

    mySwap(a, b);

    EXPECT_EQ(a, GetParam().second);
    EXPECT_EQ(b, GetParam().first);
}

TEST_P(MySwap, RestoresBothValuesWhenCalledTwice)
{
    std::string a = GetParam().first;
    std::string b = GetParam().second;

    mySwap(a, b);
    mySwap(a, b);

    EXPECT_EQ(a, GetParam().first);
    EXPECT_EQ(b, GetParam().second);
}

// The s suffix keeps zero bytes: "a\0b\0"s holds four characters, not one. Names become part of
// the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Values,
    MySwap,
    ::testing::Values(Pair{"AppleAndBanana", "apple", "banana"},
                      Pair{"EmptyFirst", "", "pear"},
                      Pair{"EmptySecond", "pear", ""},
                      Pair{"BothEmpty", "", ""},
                      Pair{"EqualValues", "same", "same"},
                      Pair{"ZeroBytes", "a\0b\0"s, "\0\0\0tail"s},
                      Pair{"OnlyZeroBytes", "\0"s, "\0\0"s},
                      Pair{"LongAndShort", pattern(5000, 'a'), "kiwi"},
                      Pair{"ShortAndLong", "kiwi", pattern(5000, 'a')},
                      Pair{"LongAndLong", pattern(4096, 'A'), pattern(7000, 'a')},
                      Pair{"LongWithZeroBytes",
                           pattern(3000, 'a') + "\0\0"s + pattern(3000, 'b'),
                           "\0"s + pattern(2000, 'c')}),
    [](const ::testing::TestParamInfo<Pair>& c) { return c.param.name; });

TEST(MySwap, LeavesAStringPassedAsBothArgumentsUnchanged)
{
    for (const std::string& value : {""s, "apple"s, "a\0b"s, pattern(5000, 'a')}) {
        std::string s = value;

        // Both references name s here, so each assignment may copy a string onto itself.
        mySwap(s, s);

        EXPECT_EQ(s, value);
    }
}

} // namespace
