#pragma once

// wine tells itself by an export of its ntdll.
bool running_under_wine();
