// What a component that downloads files implements: the application hands
// it the updater that keeps downloaded files fresh when the component is
// added (CServiceApp::AddComponent), through its FileCacheUser role.
#pragma once

class CHTTPFileCacheUpdater;

class CFileCacheUser {
public:
    virtual ~CFileCacheUser() = default;
    // Given the updater (not owned; null once there is none); the component
    // keeps the pointer and adds its cached files to it.
    virtual void SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) = 0;
};
