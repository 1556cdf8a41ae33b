#pragma once

// Lets the message thread deliver what is waiting (timers, asynchronous updates, repaints) for the given
// time, as the framework's MessageManager::runDispatchLoopUntil would. That call exists only where the
// framework is built with modal loops, which the plug-in and the application do not need, and the tests
// link the same build of the framework.
void runMessageLoopFor (int milliseconds);
