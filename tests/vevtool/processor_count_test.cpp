// The default --jobs: the processors this process may run on, not all online ones.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "vevtool/system_services.h"

TEST(ProcessorCount, FollowsTheAffinityMask)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(processor_count(), static_cast<unsigned>(CPU_COUNT(&allowed)));

    // A thread of its own, pinned to one of those CPUs, leaves the test's mask alone.
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        first++;
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            pinned = processor_count();
    }).join();
    EXPECT_EQ(pinned, 1u);
    EXPECT_LE(processor_count(), static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
}
#endif
