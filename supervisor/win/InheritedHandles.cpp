#include "InheritedHandles.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

namespace win
{

namespace
{

    bool isInheritable(HANDLE handle)
    {
        DWORD flags = 0;
        return handle && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags)
            && (flags & HANDLE_FLAG_INHERIT);
    }

} // namespace

InheritedHandles::InheritedHandles(const STARTUPINFOW& startup, const std::vector<void*>& keep)
    : m_startup(std::make_unique<STARTUPINFOEXW>())
{
    std::vector<HANDLE> candidates;
    if (startup.dwFlags & STARTF_USESTDHANDLES)
        candidates = { startup.hStdInput, startup.hStdOutput, startup.hStdError };
    candidates.insert(candidates.end(), keep.begin(), keep.end());
    for (const HANDLE handle : candidates) {
        if (isInheritable(handle) && std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end())
            m_handles.push_back(handle);
    }

    m_startup->StartupInfo = startup;
    m_startup->StartupInfo.cb = sizeof(STARTUPINFOEXW);
    m_valid = buildAttributeList();
}

InheritedHandles::~InheritedHandles()
{
    if (m_startup->lpAttributeList)
        DeleteProcThreadAttributeList(m_startup->lpAttributeList);
}

bool InheritedHandles::isValid() const
{
    return m_valid;
}

const std::vector<void*>& InheritedHandles::handles() const
{
    return m_handles;
}

STARTUPINFOW* InheritedHandles::startupInfo()
{
    return &m_startup->StartupInfo;
}

bool InheritedHandles::buildAttributeList()
{
    SIZE_T size = 0;
    if (InitializeProcThreadAttributeList(nullptr, 1, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    m_attributeBuffer = std::make_unique<unsigned char[]>(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_attributeBuffer.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return false;
    m_startup->lpAttributeList = list;
    // With nothing to list the caller passes bInheritHandles = FALSE, and an empty list is all the child needs.
    if (m_handles.empty())
        return true;
    // The list keeps a pointer to the array, not a copy: m_handles must not change from here on.
    return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                     m_handles.size() * sizeof(HANDLE), nullptr, nullptr);
}

} // namespace win
