#pragma once

#include <memory>
#include <vector>

struct _STARTUPINFOW;
struct _STARTUPINFOEXW;

namespace win
{

// Startup information for CreateProcessW that lets the child inherit only its standard handles and those the
// caller keeps, not every inheritable handle of this process (bInheritHandles alone would also pass on, say, a
// socket that Winsock made inheritable). Start the child with EXTENDED_STARTUPINFO_PRESENT, startupInfo() and
// bInheritHandles = !handles().empty(); CreateProcessW reads the list through this object, so it must live until
// that call returns.
class InheritedHandles
{
public:
    // Copies startup; its standard handles count when it has STARTF_USESTDHANDLES. Null, invalid and
    // non-inheritable handles are left out, as the child would not get them anyway, and each handle is listed
    // once: CreateProcessW refuses a list that names one twice, and merged channels make stdout and stderr one.
    explicit InheritedHandles(const _STARTUPINFOW& startup, const std::vector<void*>& keep = {});
    ~InheritedHandles();
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // False when the attribute list could not be built; startupInfo() must not be used then.
    bool isValid() const;
    const std::vector<void*>& handles() const;
    // A STARTUPINFOEXW, for CreateProcessW's LPSTARTUPINFOW.
    _STARTUPINFOW* startupInfo();

private:
    bool buildAttributeList();

    std::vector<void*> m_handles;
    std::unique_ptr<_STARTUPINFOEXW> m_startup;
    std::unique_ptr<unsigned char[]> m_attributeBuffer;
    bool m_valid = false;
};

} // namespace win
