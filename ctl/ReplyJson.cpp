#include "ReplyJson.h"

#include "CtlFailure.h"

namespace ReplyJson
{

namespace
{

    using Json = nlohmann::json;

    // Counts what a parse would make, and stops at the bound, having allocated nothing.
    class ElementCount final : public nlohmann::json_sax<Json>
    {
    public:
        bool tooMany() const { return m_count > kMaxElements; }

        bool null() override { return add(); }
        bool boolean(bool) override { return add(); }
        bool number_integer(number_integer_t) override { return add(); }
        bool number_unsigned(number_unsigned_t) override { return add(); }
        bool number_float(number_float_t, const string_t&) override { return add(); }
        bool string(string_t&) override { return add(); }
        bool binary(binary_t&) override { return add(); }
        bool start_object(std::size_t) override { return add(); }
        bool key(string_t&) override { return add(); }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return add(); }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

    private:
        bool add() { return ++m_count <= kMaxElements; }

        std::size_t m_count = 0;
    };

    struct TooLarge {
    };

    // Counted first and parsed only within the bound: a parser callback could stop the parse too, but nlohmann's
    // takes time quadratic in the length of an array of objects.
    Json bounded(std::string_view text)
    {
        ElementCount count;
        if (!Json::sax_parse(text, &count)) {
            if (count.tooMany())
                throw TooLarge {};
            return Json(Json::value_t::discarded);
        }
        return Json::parse(text, nullptr, false);
    }

} // namespace

nlohmann::json parse(std::string_view text, const std::string& what)
{
    nlohmann::json json;
    try {
        json = bounded(text);
    } catch (const TooLarge&) {
        throw CtlFailure(kExitFailed,
                         what + ": the reply holds more than " + std::to_string(kMaxElements)
                             + " values, more than Tendwell ever sends");
    }
    if (json.is_discarded())
        throw CtlFailure(kExitFailed, what + ": the reply is not JSON");
    return json;
}

nlohmann::json parseOrDiscard(std::string_view text)
{
    try {
        return bounded(text);
    } catch (const TooLarge&) {
        return Json(Json::value_t::discarded);
    }
}

} // namespace ReplyJson
