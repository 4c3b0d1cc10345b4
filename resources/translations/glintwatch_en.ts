<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English plural forms of the counted sentences; every other English text is its own key. -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Glintwatch</name>
    <message numerus="yes">
        <source>%d links were not opened</source>
        <translation>
            <numerusform>%d link was not opened</numerusform>
            <numerusform>%d links were not opened</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d more held links are waiting</source>
        <translation>
            <numerusform>%d more held link is waiting</numerusform>
            <numerusform>%d more held links are waiting</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d links are held for review</source>
        <translation>
            <numerusform>%d link is held for review</numerusform>
            <numerusform>%d links are held for review</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d links are held for review and waiting for you.</source>
        <translation>
            <numerusform>%d link is held for review and waiting for you.</numerusform>
            <numerusform>%d links are held for review and waiting for you.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d links checked</source>
        <translation>
            <numerusform>%d link checked</numerusform>
            <numerusform>%d links checked</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d links checked today</source>
        <translation>
            <numerusform>%d link checked today</numerusform>
            <numerusform>%d links checked today</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d links passed through unchecked today</source>
        <translation>
            <numerusform>%d link passed through unchecked today</numerusform>
            <numerusform>%d links passed through unchecked today</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d links</source>
        <translation>
            <numerusform>%d link</numerusform>
            <numerusform>%d links</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d trusted sites</source>
        <translation>
            <numerusform>%d trusted site</numerusform>
            <numerusform>%d trusted sites</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Remove all %d trusted sites?</source>
        <translation>
            <numerusform>Remove %d trusted site?</numerusform>
            <numerusform>Remove all %d trusted sites?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Exported %d domains.</source>
        <translation>
            <numerusform>Exported %d domain.</numerusform>
            <numerusform>Exported %d domains.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The domain was registered %d days ago.</source>
        <translation>
            <numerusform>The domain was registered %d day ago.</numerusform>
            <numerusform>The domain was registered %d days ago.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Cloud Check: this domain was registered %d days ago.</source>
        <translation>
            <numerusform>Cloud Check: this domain was registered %d day ago.</numerusform>
            <numerusform>Cloud Check: this domain was registered %d days ago.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The destination’s domain was registered very recently (%d days ago) — brand-new domains are common in scams.</source>
        <translation>
            <numerusform>The destination’s domain was registered very recently (%d day ago) — brand-new domains are common in scams.</numerusform>
            <numerusform>The destination’s domain was registered very recently (%d days ago) — brand-new domains are common in scams.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d older entries will be removed.</source>
        <translation>
            <numerusform>%d older entry will be removed.</numerusform>
            <numerusform>%d older entries will be removed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d entries will be removed.</source>
        <translation>
            <numerusform>%d entry will be removed.</numerusform>
            <numerusform>%d entries will be removed.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You clicked this link %d minutes ago. It has not opened.</source>
        <translation>
            <numerusform>You clicked this link %d minute ago. It has not opened.</numerusform>
            <numerusform>You clicked this link %d minutes ago. It has not opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You clicked this link %d hours ago. It has not opened.</source>
        <translation>
            <numerusform>You clicked this link %d hour ago. It has not opened.</numerusform>
            <numerusform>You clicked this link %d hours ago. It has not opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You clicked this link in %2$@ %1$d minutes ago. It has not opened.</source>
        <translation>
            <numerusform>You clicked this link in %2$@ %1$d minute ago. It has not opened.</numerusform>
            <numerusform>You clicked this link in %2$@ %1$d minutes ago. It has not opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You clicked this link in %2$@ %1$d hours ago. It has not opened.</source>
        <translation>
            <numerusform>You clicked this link in %2$@ %1$d hour ago. It has not opened.</numerusform>
            <numerusform>You clicked this link in %2$@ %1$d hours ago. It has not opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You pasted this link into Check a Link %d minutes ago. It has not opened.</source>
        <translation>
            <numerusform>You pasted this link into Check a Link %d minute ago. It has not opened.</numerusform>
            <numerusform>You pasted this link into Check a Link %d minutes ago. It has not opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You pasted this link into Check a Link %d hours ago. It has not opened.</source>
        <translation>
            <numerusform>You pasted this link into Check a Link %d hour ago. It has not opened.</numerusform>
            <numerusform>You pasted this link into Check a Link %d hours ago. It has not opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%d held links wait until setup closes.</source>
        <translation>
            <numerusform>A held link waits until setup closes.</numerusform>
            <numerusform>%d held links wait until setup closes.</numerusform>
        </translation>
    </message>
</context>
</TS>
