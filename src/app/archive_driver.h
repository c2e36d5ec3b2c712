// Walks one archive and hands every member to the command's action.
#pragma once

int process_archive();
