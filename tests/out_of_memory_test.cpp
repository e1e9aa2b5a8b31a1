#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

void mySwap(std::string& s1, std::string& s2);

namespace {

// While armed, allocations are counted and the one numbered failAt fails.
struct {
    bool armed;
    long count;
    long failAt;
} budget;

} // namespace

void* operator new(std::size_t size)
{
    if (budget.armed && ++budget.count == budget.failAt) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// GCC 11 and later inline these where they have seen operator new and take
// free() for a mismatch; here new and delete are malloc and free throughout.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic pop
#endif

namespace {

// Calls mySwap(a, b) with its n-th allocation failing, or none when n is 0.
// Returns whether the call threw; budget.count then holds how many
// allocations it asked for.
bool swapFailingAt(long n, std::string& a, std::string& b)
{
    budget = {true, 0, n};
    bool threw = false;
    try {
        mySwap(a, b);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    budget.armed = false;
    return threw;
}

struct Lengths {
    const char* name;
    std::size_t first;
    std::size_t second;
};

// Lengths other than 0 are past any inline buffer, so copying them allocates.
class MySwapOutOfMemory : public ::testing::TestWithParam<Lengths> {
protected:
    const std::string first = std::string(GetParam().first, 'a');
    const std::string second = std::string(GetParam().second, 'B');
};

TEST_P(MySwapOutOfMemory, LeavesBothValuesAsTheyWereWhenAnAllocationFails)
{
    long failures = 0;
    bool finished = false;
    for (long n = 1; n <= 10 && !finished; ++n) {
        std::string a = first;
        std::string b = second;

        if (swapFailingAt(n, a, b)) {
            ++failures;
            EXPECT_EQ(a, first) << "allocation " << n << " failed";
            EXPECT_EQ(b, second) << "allocation " << n << " failed";
        } else {
            finished = true;
            EXPECT_EQ(a, second) << "with " << n - 1 << " allocations failing in turn";
            EXPECT_EQ(b, first) << "with " << n - 1 << " allocations failing in turn";
        }
    }
    EXPECT_TRUE(finished) << "still failing after 10 allocations";
    EXPECT_GT(failures, 0) << "the copies never allocated, so nothing was tried";
}

TEST_P(MySwapOutOfMemory, AllocatesNoMoreThanThePlainCopiesNeed)
{
    std::string a = first;
    std::string b = second;
    // One for tmp unless s1 fits inline, one for each assignment whose
    // target has no room for its new value.
    const long plain = (a.size() > std::string().capacity()) + (b.size() > a.capacity()) +
                       (a.size() > b.capacity());

    ASSERT_FALSE(swapFailingAt(0, a, b));

    EXPECT_LE(budget.count, plain);
    EXPECT_EQ(a, second);
    EXPECT_EQ(b, first);
}

INSTANTIATE_TEST_SUITE_P(Lengths,
                         MySwapOutOfMemory,
                         ::testing::Values(Lengths{"LongerFirst", 64, 32},
                                           Lengths{"ShorterFirst", 32, 64},
                                           Lengths{"Equal", 48, 48},
                                           Lengths{"FirstEmpty", 0, 64},
                                           Lengths{"SecondEmpty", 64, 0},
                                           Lengths{"FarLongerFirst", 5000, 40}),
                         [](const ::testing::TestParamInfo<Lengths>& c) { return c.param.name; });

} // namespace
