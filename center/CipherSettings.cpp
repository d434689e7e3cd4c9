#include "CipherSettings.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace
{

constexpr char DefaultKey[] = "Vq7mZt3RbW9xLp2d";
constexpr char DefaultIv[] = "Tw8kP2xQm5Rv9Lc3";
constexpr int SettingLength = 16;

bool isSixteenAscii(const std::string& value)
{
    return value.size() == SettingLength
        && std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Leaves value unchanged when the member is absent; false when it is present but unusable.
bool readMember(const nlohmann::json& object, const char* name, QByteArray* value)
{
    const auto member = object.find(name);
    if (member == object.end())
        return true;
    if (!member->is_string() || !isSixteenAscii(member->get<std::string>()))
        return false;
    *value = QByteArray::fromStdString(member->get<std::string>());
    return true;
}

} // namespace

CipherSettings::CipherSettings()
    : m_key(DefaultKey)
    , m_iv(DefaultIv)
{
}

CipherSettings CipherSettings::fromFile(const QString& commConfPath)
{
    QFile file(commConfPath);
    if (!file.exists())
        return CipherSettings();
    if (!file.open(QIODevice::ReadOnly)) {
        CipherSettings settings;
        settings.m_problem = commConfPath + QStringLiteral(" cannot be read");
        return settings;
    }
    return fromDocument(nlohmann::json::parse(file.readAll().toStdString(), nullptr, false), commConfPath);
}

CipherSettings CipherSettings::fromDocument(const nlohmann::json& json, const QString& commConfPath)
{
    CipherSettings settings;
    if (!json.is_object()) {
        settings.m_problem = commConfPath + QStringLiteral(" is not a JSON object");
        return settings;
    }
    // The values themselves are secrets and stay out of the message.
    for (const auto& [name, value] : { std::pair { "cipherKey", &settings.m_key }, { "cipherIv", &settings.m_iv } }) {
        if (!readMember(json, name, value) && settings.m_problem.isEmpty())
            settings.m_problem
                = QStringLiteral("%1 in %2 is not 16 ASCII characters").arg(QLatin1String(name), commConfPath);
    }
    return settings;
}

bool CipherSettings::usesBuiltInDefault() const
{
    return m_key == DefaultKey || m_iv == DefaultIv;
}
