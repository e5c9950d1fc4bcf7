#include "platform/system_places.h"

namespace platform {

std::vector<SystemPlace> systemPlaces() {
    // The folders of the file-system hierarchy that the system and its package
    // manager own (with everything inside), then the folders that hold the files
    // of other software, logs or users, refused only themselves.
    return {
        {"/usr/local", false},  {"/usr", true},         {"/bin", true},      {"/sbin", true},
        {"/lib", true},         {"/lib32", true},       {"/lib64", true},    {"/libx32", true},
        {"/etc", true},         {"/boot", true},        {"/dev", true},      {"/proc", true},
        {"/sys", true},         {"/run", true},         {"/root", true},     {"/var/lib/dpkg", true},
        {"/var/lib/apt", true}, {"/var/lib/rpm", true}, {"/var/lib", false}, {"/var/cache", false},
        {"/var/log", false},    {"/var/spool", false},  {"/var/tmp", false}, {"/var", false},
        {"/home", false},       {"/opt", false},        {"/srv", false},     {"/tmp", false},
        {"/mnt", false},        {"/media", false},
    };
}

}  // namespace platform
