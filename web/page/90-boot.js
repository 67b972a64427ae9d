// Start-up, once, at the end of the document: stored looks first, then icons and
// captions, the usage event, the agreement, and the listeners.
function bootPage() {
    setFontLevel(getFontLevel());
    applyThemeColors();
    applyUiPrefs();
    hydrateIcons(document);
    renderLanguageControls();
    applyLanguage();
    trackEvent('app_start', { count: 0 });
    if (!hasAcceptedEula()) {
        showEula(false);
    }
    bindDelegatedEvents();
    installLinkHandler(document);
    bindShellListeners();
    bindStartListeners();
    moveStoredCredentials();
    moveLegacyKeys();
    runPageHooks('boot');
    $('urlInp').focus();
}

bootPage();
