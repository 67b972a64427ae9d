/*
 * Finds and replaces headers by name without regard to case, and runs body producers. Replacement
 * and look-up share one name comparison, so they agree on which names are equal. collectBody goes
 * through produceBody as a streaming transport does, only with a sink that appends to the reply's
 * own body.
 */
#include "platform/http_message.h"

#include <algorithm>
#include <cctype>

namespace orv {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

const std::string* findHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return &value;
    return nullptr;
}

void HttpReply::setHeader(std::string name, std::string value)
{
    // This must come before the moves below, because the comparison reads name, whose content is
    // unspecified once moved.
    std::erase_if(headers, [&](const auto& entry) { return sameName(entry.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

const std::string* HttpReply::header(std::string_view name) const
{
    return findHeader(headers, name);
}

bool produceBody(const BodyProducer& producer, BodySink& sink) noexcept
{
    // Records whether the sink ever refused, since a producer that sees the
    // refusal simply stops and returns normally.
    class Watch final : public BodySink {
    public:
        explicit Watch(BodySink& inner) : inner_(inner) {}
        bool write(std::string_view bytes) override
        {
            // After one refusal the inner sink is not called again, even if the producer keeps
            // writing.
            if (refused_) {
                return false;
            }
            refused_ = !inner_.write(bytes);
            return !refused_;
        }
        bool refused() const { return refused_; }

    private:
        BodySink& inner_;
        bool refused_ = false;
    };
    Watch watch(sink);
    try {
        producer(watch);
    }
    catch (...) {
        return false;
    }
    return !watch.refused();
}

void collectBody(HttpReply& reply)
{
    if (!reply.producer) {
        return;
    }
    class Collect final : public BodySink {
    public:
        explicit Collect(std::string& out) : out_(out) {}
        bool write(std::string_view bytes) override
        {
            out_.append(bytes);
            return true;
        }

    private:
        std::string& out_;
    };
    BodyProducer producer = std::move(reply.producer);
    // A moved-from std::function has an unspecified state, so the field is cleared explicitly;
    // otherwise the reply might still count as produced.
    reply.producer = nullptr;
    reply.body.clear();
    Collect collect(reply.body);
    (void)produceBody(producer, collect);
}

} // namespace orv
