#include "core/packed_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

std::string pageText(int thread, int round)
{
    std::string text;
    for (int i = 0; text.size() < 3000 + static_cast<std::size_t>(round % 7) * 1000; ++i) {
        text += "<li>Поток " + std::to_string(thread) + ", круг " + std::to_string(round) + ", строка " +
                std::to_string(i) + "</li>\n";
    }
    return text;
}

// More threads than the packing pool holds contexts pack and unpack at once,
// each its own texts and texts every thread shares, and every text reads back
// whole and by its prefixes while the packing contexts pass from thread to
// thread and each thread unpacks with its own.
TEST(PackedTextConcurrency, ThreadsPackAndUnpackThroughTheSharedContexts)
{
    const unsigned threadCount = std::max(4u, 3 * std::thread::hardware_concurrency());
    constexpr int kRounds = 40;
    const std::string sharedText = pageText(-1, 0);
    const PackedText shared(sharedText);
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string text = pageText(static_cast<int>(t), round);
                const PackedText packed(text);
                EXPECT_LT(packed.storedBytes(), text.size());
                EXPECT_EQ(packed.str(), text);
                EXPECT_EQ(packed.prefix(243), text.substr(0, 243));
                EXPECT_EQ(packed.prefix(2000), text.substr(0, 2000));
                EXPECT_EQ(shared.prefix(100 + static_cast<std::size_t>(round)),
                          sharedText.substr(0, 100 + static_cast<std::size_t>(round)));
                EXPECT_TRUE(shared == sharedText);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(shared.str(), sharedText);
}

// Many threads make their pages through one learner while it takes its
// samples and trains: every text reads back, also after the training.
TEST(PackedTextConcurrency, ThreadsShareOneLearnerWhileItTrains)
{
    const unsigned threadCount = std::max(4u, 3 * std::thread::hardware_concurrency());
    constexpr int kRounds = 30;
    PackLearner learner;
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string text = pageText(static_cast<int>(t % 3), round);
                const PackedText packed = learner.make(text);
                EXPECT_EQ(packed.str(), text);
                EXPECT_EQ(packed.prefix(1500), text.substr(0, 1500));
            }
        });
    }
    threads.clear();
    ASSERT_TRUE(learner.trained());
    const std::string text = pageText(1, 3);
    EXPECT_EQ(learner.make(text).str(), text);
}

// Threads that come and go, as a query's slices and the page's requests do,
// each unpack with a context of their own, made on their first unpack and
// freed as they end (the leak check of the sanitizer build sees one kept),
// through texts packed alone and with a dictionary, cut in mid-frame and read
// whole in turn.
TEST(PackedTextConcurrency, ThreadsThatComeAndGoUnpackWithTheirOwnContexts)
{
    PackLearner learner;
    std::vector<std::string> texts;
    std::vector<PackedText> packed;
    for (int page = 0; page < 80; ++page) {
        texts.push_back(pageText(page % 5, page));
        packed.push_back(learner.make(texts.back()));
    }
    ASSERT_TRUE(learner.trained());
    const unsigned perWave = std::max(4u, 2 * std::thread::hardware_concurrency());
    for (int wave = 0; wave < 6; ++wave) {
        std::vector<std::jthread> threads;
        for (unsigned t = 0; t < perWave; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = t % 7; i < texts.size(); i += 7) {
                    EXPECT_EQ(packed[i].prefix(243), texts[i].substr(0, 243));
                    EXPECT_EQ(packed[i].str(), texts[i]);
                    EXPECT_TRUE(packed[i] == texts[i]);
                }
            });
        }
    }
}

// Reads a text from its destructor, which runs as its thread ends.
struct ReadAsTheThreadEnds {
    const PackedText* text = nullptr;
    std::string* read = nullptr;

    ~ReadAsTheThreadEnds()
    {
        if (text != nullptr) {
            *read = text->str() + "|" + text->prefix(243);
        }
    }
};

thread_local ReadAsTheThreadEnds readAsTheThreadEnds;

// An object that lives as long as its thread reads a text after the thread's
// own context is gone (made before the thread's first unpack, it is destroyed
// after that context): the text still reads back, and no context is kept.
TEST(PackedTextConcurrency, TextsReadAsTheirThreadEndsReadBack)
{
    const std::string text = pageText(3, 1);
    const PackedText packed(text);
    ASSERT_LT(packed.storedBytes(), text.size());
    std::string read;
    std::jthread([&] {
        readAsTheThreadEnds.text = &packed;
        readAsTheThreadEnds.read = &read;
        EXPECT_EQ(packed.prefix(100), text.substr(0, 100));
    }).join();
    EXPECT_EQ(read, text + "|" + text.substr(0, 243));
}

} // namespace
} // namespace orv
