// Starts orvatek-lsp for .mml scores and offers "ORVATE: Compile to XM". The client sends VS Code's
// display language as the "locale" of initialize: the server answers hovers and completions in it.
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function serverCommand() {
  return vscode.workspace.getConfiguration('orvate').get('server.path') || 'orvatek-lsp';
}

async function activate(context) {
  const command = serverCommand();
  client = new LanguageClient(
    'orvate-mml',
    'ORVATE MML',
    { run: { command, args: ['--stdio'] }, debug: { command, args: ['--stdio'] } },
    { documentSelector: [{ scheme: 'file', language: 'orvate-mml' }, { scheme: 'untitled', language: 'orvate-mml' }] },
  );
  context.subscriptions.push(
    vscode.commands.registerCommand('orvate.compileActive', async () => {
      const editor = vscode.window.activeTextEditor;
      if (!editor || editor.document.languageId !== 'orvate-mml') return;
      const config = vscode.workspace.getConfiguration('orvate');
      try {
        const result = await client.sendRequest('workspace/executeCommand', {
          command: 'orvate.compile',
          arguments: [editor.document.uri.toString(), { log: config.get('compile.log'), map: config.get('compile.map') }],
        });
        vscode.window.showInformationMessage(vscode.l10n.t('Wrote {0}', result.path));
      } catch (e) {
        vscode.window.showErrorMessage(vscode.l10n.t('Not compiled: {0}', e.message));
      }
    }),
  );
  await client.start();
}

async function deactivate() {
  if (client) await client.stop();
}

module.exports = { activate, deactivate };
