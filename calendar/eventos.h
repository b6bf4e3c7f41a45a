#pragma once
// The day's events: commemorative dates, Mother's and Father's Day and the saints of the day,
// from dados/datas/datas.txt and dados/datas/santos.txt.
#include "store/tq30_data.h"

#include <QByteArray>
#include <QList>

// The two lists, one Windows-1252 line per item; loaded by the main window at its creation.
extern QList<QByteArray> SantosList;
extern QList<QByteArray> DatasList;

// Loads both lists from ProgramPath + "dados/datas/"; a file that can't be opened gives the
// box "Cannot open file %s." (and the lists as far as they were loaded).
void LoadDayEvents();
void ReleaseDayEvents();

// The events text of the date's day and month; empty when there is nothing.
QByteArray DayEvents(TDateTime date);
