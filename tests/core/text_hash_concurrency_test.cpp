#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

std::string hashedText(int i)
{
    return "страница " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5) * 700, 'x');
}

// Hashes a text from its destructor, which runs as its thread ends, after the
// thread's own digest context is gone.
struct HashAsTheThreadEnds {
    const std::string* text = nullptr;
    std::string* hash = nullptr;

    ~HashAsTheThreadEnds()
    {
        if (text != nullptr) {
            *hash = sha256Hex(*text) + "|" + shortSHA256(*text);
        }
    }
};

thread_local HashAsTheThreadEnds hashAsTheThreadEnds;

// Waves of threads hash at once, each with the context it keeps, and every
// digest is the one made on this thread; a hash made as a thread ends is too.
TEST(TextHashConcurrency, ThreadsThatComeAndGoHashWithTheirOwnContexts)
{
    std::vector<std::string> texts;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        texts.push_back(hashedText(i));
        expected.push_back(sha256Hex(texts.back()));
    }
    const unsigned perWave = std::max(4u, 2 * std::thread::hardware_concurrency());
    for (int wave = 0; wave < 4; ++wave) {
        std::vector<std::string> lastHashes(perWave);
        {
            std::vector<std::jthread> threads;
            for (unsigned t = 0; t < perWave; ++t) {
                threads.emplace_back([&, t] {
                    // Made before the thread's digest context, so it is destroyed after it.
                    hashAsTheThreadEnds.text = &texts[t % texts.size()];
                    hashAsTheThreadEnds.hash = &lastHashes[t];
                    for (int round = 0; round < 3; ++round) {
                        for (std::size_t i = t % 3; i < texts.size(); i += 3) {
                            EXPECT_EQ(sha256Hex(texts[i]), expected[i]);
                            EXPECT_EQ(shortSHA256(texts[i]), expected[i].substr(0, 16));
                        }
                    }
                });
            }
        }
        for (unsigned t = 0; t < perWave; ++t) {
            const std::string& want = expected[t % texts.size()];
            EXPECT_EQ(lastHashes[t], want + "|" + want.substr(0, 16)) << t;
        }
    }
}

} // namespace
} // namespace orv
